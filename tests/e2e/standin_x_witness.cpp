// A witness preloaded into the real program (LD_PRELOAD), beside its X
// error handling: it writes to the file that xWitnessLogVariable names one
// line for each X error handler set once the program has set its own,
//   set NEW by CALLER
// and one line at each buffer swap, before the swap, for the handler then
// in place,
//   swap HANDLER
// where each name is "program" for the program itself and the file name of
// a library otherwise. With xWitnessRefuseVariable set, it also refuses the
// X connections the program itself opens (SDL's and the driver's are
// opened by their libraries), as an X server at its client limit would:
//   refused
// With xWitnessProvokeVariable set it is also a library with an X error
// handler of its own, which drops the errors it gets and is put in place as
// the witness is loaded, before SDL's and the program's. At each buffer swap
// while the program's handler is in place, before the swap, it makes a
// request on SDL's connection that fails on a resource that is not the
// window, and waits for the error, as a library holding a stale id would:
//   window  a request about a window of its own that it has destroyed;
//   glx     GLX's destruction of a GLX pixmap that the id names none of.
// It writes the resource before the request, and its handler each error
// it gets:
//   provoked RESOURCE
//   reached RESOURCE
// No sanitizer runtime of its own.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <GL/glx.h>
#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <X11/Xlib.h>

#include "standin.h"

namespace {

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);
using OpenDisplay = Display *(*)(const char *);
using SwapBuffers = void (*)();

template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

struct Segments {
    const void *address;
    bool inside;
};

// Whether address lies in the program's own file: the first object
// dl_iterate_phdr shows is the program.
bool inProgram(const void *address)
{
    Segments found = {address, false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            Segments &s = *static_cast<Segments *>(data);
            const auto at = reinterpret_cast<ElfW(Addr)>(s.address);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && at >= start && at < start + segment.p_memsz)
                    s.inside = true;
            }
            return 1; // the program only
        },
        &found);
    return found.inside;
}

// "program", or the base name of the library that holds address.
const char *owner(const void *address)
{
    if (inProgram(address))
        return "program";
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname)
        return "unknown";
    const char *slash = strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

void logLine(const char *format, const char *a, const char *b = "")
{
    const char *path = getenv(xWitnessLogVariable);
    if (!path)
        return;
    if (FILE *log = fopen(path, "a")) {
        fprintf(log, format, a, b);
        fclose(log);
    }
}

void logResource(const char *what, XID resource)
{
    char id[32];
    snprintf(id, sizeof id, "0x%lx", resource);
    logLine("%s %s\n", what, id);
}

// Once the program has set its handler, every call is written down.
bool programHasSet = false;

int dropError(Display *, XErrorEvent *error)
{
    logResource("reached", error->resourceid);
    return 0;
}

__attribute__((constructor)) void putOwnHandlerInPlace()
{
    if (getenv(xWitnessProvokeVariable))
        real<SetErrorHandler>("XSetErrorHandler")(dropError);
}

// Makes the request that fails, on SDL's connection, and waits for its error.
void provokeError(const char *how)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11)
        return;
    Display *display = info.info.x11.display;
    if (strcmp(how, "glx") == 0) {
        const GLXPixmap none = XAllocID(display);
        logResource("provoked", none);
        glXDestroyGLXPixmap(display, none);
        XSync(display, False);
    } else {
        const Window gone =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(display, gone);
        logResource("provoked", gone);
        XWindowAttributes attributes;
        XGetWindowAttributes(display, gone, &attributes);
    }
}

} // namespace

extern "C" {

XErrorHandler XSetErrorHandler(XErrorHandler handler)
{
    const void *caller = __builtin_return_address(0);
    const XErrorHandler previous = real<SetErrorHandler>("XSetErrorHandler")(handler);
    const bool fromProgram = handler && inProgram(reinterpret_cast<const void *>(handler));
    if (fromProgram && inProgram(caller))
        programHasSet = true;
    if (programHasSet)
        logLine("set %s by %s\n", handler ? owner(reinterpret_cast<const void *>(handler)) : "none",
                owner(caller));
    return previous;
}

Display *XOpenDisplay(const char *name)
{
    if (getenv(xWitnessRefuseVariable) && inProgram(__builtin_return_address(0))) {
        logLine("refused\n", "");
        return nullptr;
    }
    return real<OpenDisplay>("XOpenDisplay")(name);
}

void SDL_GL_SwapBuffers()
{
    const SetErrorHandler set = real<SetErrorHandler>("XSetErrorHandler");
    const XErrorHandler current = set(nullptr);
    set(current);
    const char *const inPlace = owner(reinterpret_cast<const void *>(current));
    logLine("swap %s\n", inPlace);
    const char *how = getenv(xWitnessProvokeVariable);
    if (how && strcmp(inPlace, "program") == 0)
        provokeError(how);
    real<SwapBuffers>("SDL_GL_SwapBuffers")();
}

} // extern "C"
