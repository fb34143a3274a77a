// A stand-in, preloaded into the real program (LD_PRELOAD), for a renderer
// or display layer with a thread of its own on SDL's X connection, as
// zink's queues and Mesa's glthread have: a round trip that thread makes
// reads in the events the X server sent before its reply, into Xlib's or
// XCB's queue, where no wait on the socket shows them. Here the thread takes
// in a press of Escape at a chosen point of the main thread's pass, while the
// main thread waits for it, so that an interleaving that comes by chance
// comes every time. The Escape is pressed through XTest on a connection of
// the thread's own, into the window that has the focus.
//
// The first key press the program takes, other than Escape, starts it;
// xThreadTakeInVariable says how and when:
//   xlib     at the end of the drain that took it, a round trip through
//            Xlib (XSync): Escape waits in Xlib's queue;
//   xcb      there, a round trip through XCB: Escape waits in XCB's queue;
//   sdl      there, a round trip through Xlib and SDL_PumpEvents, twice:
//            Escape waits in SDL's queue;
//   drawing  from then on, the renderer stays on the last batch it was
//            handed (the last glFenceSync's sync: glClientWaitSync with a
//            timeout of 0 finds it not done, one with a timeout finishes
//            it) until its thread has made a round trip through Xlib, which
//            it makes as the program enters its wait (ppoll) after a look
//            has found the renderer drawing: after the look at what is in,
//            before the wait.
// In the first three the renderer has first finished what it was handed
// (glFinish), so that the program is not drawing. Only the main thread's
// calls count. It writes to the file that xThreadLogVariable names "armed"
// when the key press has started it, and, once the thread has taken Escape
// in, what then waits where:
//   taken in: Xlib Q, socket R
//   taken in: Xlib Q, socket R, SDL S
// Q the events in Xlib's queue, R 1 where the socket has anything to read,
// S 1 where SDL's queue holds an event (sdl only), else 0. No sanitizer
// runtime of its own.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include "standin.h"

namespace {

enum class Way { none, xlib, xcb, sdl, drawing };

Way chosenWay()
{
    const char *way = getenv(xThreadTakeInVariable);
    if (!way)
        return Way::none;
    const struct {
        const char *name;
        Way way;
    } ways[] = {
        {"xlib", Way::xlib}, {"xcb", Way::xcb}, {"sdl", Way::sdl}, {"drawing", Way::drawing}};
    for (const auto &w : ways)
        if (strcmp(way, w.name) == 0)
            return w.way;
    return Way::none;
}

const Way way = chosenWay();

template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void logLine(const char *line)
{
    if (const char *path = getenv(xThreadLogVariable))
        if (FILE *log = fopen(path, "a")) {
            fprintf(log, "%s\n", line);
            fclose(log);
        }
}

bool onMainThread() { return gettid() == getpid(); }

// Where it stands: started by the key press, and done once Escape is in.
bool armed = false;
bool done = false;

Display *sdlDisplay()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    return info.info.x11.display;
}

// Presses and releases Escape through XTest, on a connection of its own;
// once this returns, the X server has sent the events to the window's client.
void pressEscape()
{
    Display *own = XOpenDisplay(nullptr);
    if (!own)
        return;
    const KeyCode escape = XKeysymToKeycode(own, XK_Escape);
    if (!escape) {
        logLine("no key code for Escape");
        XCloseDisplay(own);
        return;
    }
    XTestFakeKeyEvent(own, escape, True, CurrentTime);
    XTestFakeKeyEvent(own, escape, False, CurrentTime);
    XSync(own, False);
    XCloseDisplay(own);
}

// A round trip through XCB on the connection Xlib runs over, as Mesa's
// drivers make theirs: the events before the reply go to XCB's queue.
void roundTripThroughXcb(Display *display)
{
    using ConnectionOf = xcb_connection_t *(*)(Display *);
    void *library = dlopen("libX11-xcb.so.1", RTLD_NOW);
    const auto connectionOf =
        library ? reinterpret_cast<ConnectionOf>(dlsym(library, "XGetXCBConnection")) : nullptr;
    if (!connectionOf)
        return;
    xcb_connection_t *connection = connectionOf(display);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// The thread's work: Escape pressed, then taken in the chosen way.
void takeEscapeIn(Display *display)
{
    pressEscape();
    if (way == Way::xcb) {
        roundTripThroughXcb(display);
        return;
    }
    XSync(display, False);
    if (way != Way::sdl)
        return;
    SDL_PumpEvents();
    // SDL 2 answers a key press with a property of the window's, whose
    // PropertyNotify the second pump takes in.
    XSync(display, False);
    SDL_PumpEvents();
}

// Has the thread take Escape in, waits for it, and writes down where
// Escape then waits.
void takeInOnAThread()
{
    done = true;
    Display *display = sdlDisplay();
    if (!display) {
        logLine("no X connection of SDL's");
        return;
    }
    std::thread(takeEscapeIn, display).join();
    pollfd socket = {ConnectionNumber(display), POLLIN, 0};
    const int queued = XEventsQueued(display, QueuedAlready);
    const int readable = poll(&socket, 1, 0) > 0;
    char line[80];
    if (way == Way::sdl) {
        SDL_Event event;
        const int inSdl = SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_ALLEVENTS);
        snprintf(line, sizeof line, "taken in: Xlib %d, socket %d, SDL %d", queued, readable,
                 inSdl);
    } else {
        snprintf(line, sizeof line, "taken in: Xlib %d, socket %d", queued, readable);
    }
    logLine(line);
}

// The renderer's batch it stays on, while drawing: the last sync placed since
// the key press, until a wait with a timeout or the thread's round trip; and
// whether a look has been told that the renderer still draws it.
GLsync stayingOn = nullptr;
bool toldDrawing = false;

PFNGLFENCESYNCPROC realFence = nullptr;
PFNGLCLIENTWAITSYNCPROC realWait = nullptr;
PFNGLDELETESYNCPROC realDelete = nullptr;

GLsync APIENTRY fenceSync(GLenum condition, GLbitfield flags)
{
    GLsync sync = realFence(condition, flags);
    if (armed && !done) {
        stayingOn = sync;
        toldDrawing = false;
    }
    return sync;
}

GLenum APIENTRY clientWaitSync(GLsync sync, GLbitfield flags, GLuint64 timeout)
{
    if (sync && sync == stayingOn) {
        if (timeout == 0) {
            toldDrawing = true;
            return GL_TIMEOUT_EXPIRED;
        }
        // Waited for, the renderer finishes it.
        stayingOn = nullptr;
    }
    return realWait(sync, flags, timeout);
}

void APIENTRY deleteSync(GLsync sync)
{
    if (sync == stayingOn)
        stayingOn = nullptr;
    realDelete(sync);
}

} // namespace

extern "C" {

int SDL_PollEvent(SDL_Event *event)
{
    static const auto next = real<int (*)(SDL_Event *)>("SDL_PollEvent");
    const int got = next(event);
    if (way == Way::none || done || !onMainThread())
        return got;
    if (got && event && event->type == SDL_KEYDOWN && event->key.keysym.sym != SDLK_ESCAPE &&
        !armed) {
        armed = true;
        logLine("armed");
    }
    if (!got && armed && way != Way::drawing) {
        glFinish();
        takeInOnAThread();
    }
    return got;
}

int ppoll(pollfd *fds, nfds_t count, const timespec *timeout, const sigset_t *mask)
{
    if (way == Way::drawing && !done && onMainThread() && stayingOn && toldDrawing) {
        stayingOn = nullptr;
        takeInOnAThread();
    }
    static const auto next =
        real<int (*)(pollfd *, nfds_t, const timespec *, const sigset_t *)>("ppoll");
    return next(fds, count, timeout, mask);
}

void *SDL_GL_GetProcAddress(const char *name)
{
    void *found = real<void *(*)(const char *)>("SDL_GL_GetProcAddress")(name);
    if (way != Way::drawing || !found)
        return found;
    if (strcmp(name, "glFenceSync") == 0) {
        realFence = reinterpret_cast<PFNGLFENCESYNCPROC>(found);
        return reinterpret_cast<void *>(fenceSync);
    }
    if (strcmp(name, "glClientWaitSync") == 0) {
        realWait = reinterpret_cast<PFNGLCLIENTWAITSYNCPROC>(found);
        return reinterpret_cast<void *>(clientWaitSync);
    }
    if (strcmp(name, "glDeleteSync") == 0) {
        realDelete = reinterpret_cast<PFNGLDELETESYNCPROC>(found);
        return reinterpret_cast<void *>(deleteSync);
    }
    return found;
}

} // extern "C"
