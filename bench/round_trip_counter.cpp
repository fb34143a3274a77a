// The round-trip counter, preloaded into the real program (LD_PRELOAD) by the
// stream benchmark: it counts the X requests that wait for a reply (Xlib's
// _XReply, XCB's xcb_wait_for_reply, xcb_wait_for_reply64 and
// xcb_request_check), once each however the X libraries nest these calls,
// by the code that made them, and the presents (SDL_GL_SwapBuffers), from
// each client's accept (SDLNet_TCP_Accept) to its close (SDLNet_TCP_Close),
// where it appends them to the file that roundTripLogVariable names, as
// round_trips.h lays it out. The program's start-up and shutdown, outside
// any client, are not counted.
// No sanitizer runtime of its own, and no library linked: every call goes on
// to the next definition of its name.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <X11/Xlibint.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "round_trips.h"

struct _TCPsocket;

namespace {

// Stack frames looked at for the caller: the X libraries' own nesting is a
// few deep, a driver's path to them a few more.
const int maxFrames = 48;

template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Whether address lies in the program's own file: the first object
// dl_iterate_phdr shows is the program.
bool inProgram(const void *address)
{
    struct Search {
        ElfW(Addr) at;
        bool inside;
    } search = {reinterpret_cast<ElfW(Addr)>(address), false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            Search &s = *static_cast<Search *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && s.at >= start && s.at < start + segment.p_memsz)
                    s.inside = true;
            }
            return 1; // the program only
        },
        &search);
    return search.inside;
}

const char *baseName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Xlib, XCB and its extensions' libraries, and this counter: the frames the
// caller is looked for beyond.
bool inXLibraries(const char *file)
{
    return strncmp(file, "libX11", 6) == 0 || strncmp(file, "libxcb", 6) == 0 ||
           strstr(file, "round_trip_counter") != nullptr;
}

struct Count {
    std::string caller, entry;
    bool mainThread;
    long waits;
};

// Everything counted since the client's accept; the mutex guards it, since
// the driver's threads make requests too.
struct Tally {
    std::mutex lock;
    bool counting = false;
    const _TCPsocket *client = nullptr;
    long presents = 0;
    std::vector<Count> counts;
};

Tally &tally()
{
    static Tally *t = new Tally; // never destroyed: calls may come during exit
    return *t;
}

// How deep the calling thread is in the counted functions: only the
// outermost call counts.
thread_local int depth = 0;

// Counts one request that waits for a reply, for the first object on the
// stack beyond the X libraries.
void countWait()
{
    Tally &t = tally();
    {
        std::lock_guard<std::mutex> held(t.lock);
        if (!t.counting)
            return;
    }
    void *frames[maxFrames];
    const int n = backtrace(frames, maxFrames);
    std::string caller = "?", entry = "?";
    for (int i = 1; i < n; ++i) {
        // A return address lies just past its call.
        const void *at = static_cast<const char *>(frames[i]) - 1;
        if (inProgram(at)) {
            caller = roundTripProgram;
            break;
        }
        Dl_info info;
        if (!dladdr(at, &info) || !info.dli_fname)
            break;
        const char *file = baseName(info.dli_fname);
        if (!inXLibraries(file)) {
            caller = file;
            break;
        }
        entry = info.dli_sname ? info.dli_sname : "?";
    }
    const bool mainThread = syscall(SYS_gettid) == getpid();
    std::lock_guard<std::mutex> held(t.lock);
    for (Count &c : t.counts)
        if (c.caller == caller && c.entry == entry && c.mainThread == mainThread) {
            ++c.waits;
            return;
        }
    t.counts.push_back({caller, entry, mainThread, 1});
}

// Marks the calling thread inside a counted function for its lifetime.
struct Nested {
    Nested()
    {
        if (depth++ == 0)
            countWait();
    }
    ~Nested() { --depth; }
};

void writeLog(const Tally &t)
{
    const char *path = getenv(roundTripLogVariable);
    FILE *log = path ? fopen(path, "a") : nullptr;
    if (!log)
        return;
    fprintf(log, "%s %ld\n", roundTripPresents, t.presents);
    for (const Count &c : t.counts)
        fprintf(log, "%s %s %s %s %ld\n", roundTripWait, c.caller.c_str(), c.entry.c_str(),
                c.mainThread ? "main" : "other", c.waits);
    fprintf(log, "%s\n", roundTripEnd);
    fclose(log);
}

} // namespace

extern "C" {

Status _XReply(Display *display, xReply *reply, int extra, Bool discard)
{
    const Nested nested;
    return real<Status (*)(Display *, xReply *, int, Bool)>("_XReply")(display, reply, extra,
                                                                       discard);
}

void *xcb_wait_for_reply(xcb_connection_t *c, unsigned int request, xcb_generic_error_t **e)
{
    const Nested nested;
    return real<void *(*)(xcb_connection_t *, unsigned int, xcb_generic_error_t **)>(
        "xcb_wait_for_reply")(c, request, e);
}

void *xcb_wait_for_reply64(xcb_connection_t *c, uint64_t request, xcb_generic_error_t **e)
{
    const Nested nested;
    return real<void *(*)(xcb_connection_t *, uint64_t, xcb_generic_error_t **)>(
        "xcb_wait_for_reply64")(c, request, e);
}

xcb_generic_error_t *xcb_request_check(xcb_connection_t *c, xcb_void_cookie_t cookie)
{
    const Nested nested;
    return real<xcb_generic_error_t *(*)(xcb_connection_t *, xcb_void_cookie_t)>(
        "xcb_request_check")(c, cookie);
}

void SDL_GL_SwapBuffers()
{
    {
        Tally &t = tally();
        std::lock_guard<std::mutex> held(t.lock);
        if (t.counting)
            ++t.presents;
    }
    real<void (*)()>("SDL_GL_SwapBuffers")();
}

_TCPsocket *SDLNet_TCP_Accept(_TCPsocket *server)
{
    _TCPsocket *client = real<_TCPsocket *(*)(_TCPsocket *)>("SDLNet_TCP_Accept")(server);
    if (client) {
        Tally &t = tally();
        std::lock_guard<std::mutex> held(t.lock);
        t.counting = true;
        t.client = client;
        t.presents = 0;
        t.counts.clear();
    }
    return client;
}

void SDLNet_TCP_Close(_TCPsocket *socket)
{
    {
        Tally &t = tally();
        std::lock_guard<std::mutex> held(t.lock);
        if (t.counting && socket == t.client) {
            t.counting = false;
            writeLog(t);
        }
    }
    real<void (*)(_TCPsocket *)>("SDLNet_TCP_Close")(socket);
}

} // extern "C"
