// The program's only Xlib calls, so only this file links libX11: SDL hands
// over its X display and window (SDL_GetWMInfo), but neither SDL 1.2 nor
// sdl12-compat reports the window's destruction. Xlib hands every X error,
// on every connection of the process, to the one process-wide handler. The
// watch puts its own there once SDL has set its own up, and passes every
// error that is not about the window on to the handler it replaced. SDL 2
// and Mesa set a handler of their own around some calls and put the one
// before back after them; none of them is in place while the program runs
// (Mesa's, around attaching shared memory, only after a round trip that
// has taken every earlier error).
#include "window_watch.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>

#include <X11/Xlib.h>

#include "protocol.h"

// The watch the handler serves, set while its handler is in place. Xlib
// calls a handler with nothing but the connection and the error, on any
// connection of the process: also those SDL 2 opens for itself, which the
// program never sees. The handler must still find the window and the
// handler it replaced for them, and Xlib keeps no data for the process
// that would carry them. This pointer is the program's only file-scope
// state that changes.
static WindowWatch *watched = nullptr;

// GLX's errors that name the drawable or the current window, by their
// numbers among GLX's errors. Their resource is not the window: a swap on a
// destroyed window fails with GLXBadCurrentWindow under zink, for one.
constexpr int glxWindowErrors[] = {
    2,  // GLXBadDrawable
    5,  // GLXBadCurrentWindow
    11, // GLXBadCurrentDrawable
    12, // GLXBadWindow
};

// Whether the error is about the window. An extension's codes are the X
// server's, the same on each of its connections.
static bool aboutWindow(const WindowWatch &watch, const XErrorEvent &error)
{
    if (error.resourceid == watch.windows[0] || error.resourceid == watch.windows[1])
        return true;
    if (watch.glxRequest == 0 || error.request_code != watch.glxRequest)
        return false;
    for (int glxError : glxWindowErrors)
        if (error.error_code == watch.glxFirstError + glxError)
            return true;
    return false;
}

// Takes the events that have come on the watch's connection. Where none is
// queued or waiting, that costs one poll of the connection: XPending alone
// tries to read from it twice.
static void takeEvents(WindowWatch &watch)
{
    pollfd waiting = {ConnectionNumber(watch.display), POLLIN, 0};
    if (XEventsQueued(watch.display, QueuedAlready) == 0 && poll(&waiting, 1, 0) == 0)
        return;
    while (XPending(watch.display)) {
        XEvent event;
        XNextEvent(watch.display, &event);
        if (event.type == DestroyNotify && event.xdestroywindow.window == watch.windows[0])
            watch.destroyed = true;
    }
}

// Ends the process for the window, with what waits in the reports and the
// report of what happened: the destruction where it has come, else the X
// error, in Xlib's text. By _exit, at once: exit's handlers shut the OpenGL
// driver down, which names the window again (zink's then waits for ever
// for a thread of its own), and SDL cannot be shut down from within Xlib.
// The kernel closes the connections and the sockets.
[[noreturn]] static void endForWindow(WindowWatch &watch, const char *xError)
{
    char line[200];
    if (watch.destroyed)
        snprintf(line, sizeof line, "%s - Destroyed by Another X Client.", protocol::windowLost);
    else
        snprintf(line, sizeof line, "%s - X Error: %s.", protocol::windowLost, xError);
    report(*watch.reports, line);
    finishReports(*watch.reports, lastReportWait);
    _exit(1);
}

// The process-wide handler. An error about the window ends the process,
// where Xlib's default would with its own message: the OpenGL driver
// cannot go on after it (Mesa's software renderers draw with the sizes of a
// failed request). Every other error goes to the handler before.
static int takeError(Display *display, XErrorEvent *event)
{
    WindowWatch *watch = watched;
    // Only a handler that kept this one after endWatch could get here.
    if (!watch)
        return 0;
    if (!aboutWindow(*watch, *event))
        return reinterpret_cast<XErrorHandler>(watch->previous)(display, event);
    if (display == watch->display) {
        // The watch's only request about the window, its events' selection,
        // failed: the window was gone before it.
        watch->destroyed = true;
    } else {
        // The error can come on SDL's connection before the event on the
        // watch's: once the server has answered there, it has sent the
        // event of a destruction that came before the failed request.
        XSync(watch->display, False);
        takeEvents(*watch);
    }
    char text[80];
    XGetErrorText(display, event->error_code, text, sizeof text);
    endForWindow(*watch, text);
}

void watchWindow(WindowWatch &watch, Reports &reports)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11)
        return;
    Display *own = XOpenDisplay(DisplayString(info.info.x11.display));
    if (!own)
        return;
    watch.display = own;
    watch.events = info.info.x11.display;
    watch.windows[0] = info.info.x11.window;
    // SDL 2 names no window manager's window.
    watch.windows[1] = info.info.x11.wmwindow ? info.info.x11.wmwindow : watch.windows[0];
    int firstEvent = 0;
    if (!XQueryExtension(watch.events, "GLX", &watch.glxRequest, &firstEvent, &watch.glxFirstError))
        watch.glxRequest = 0;
    watch.reports = &reports;
    watched = &watch;
    watch.previous = reinterpret_cast<void (*)()>(XSetErrorHandler(takeError));
    // Each client selects its own events: SDL's stay as they are. On a
    // window destroyed already the request fails, which ends the program.
    XSelectInput(own, watch.windows[0], StructureNotifyMask);
    XSync(own, False);
}

void checkWindow(WindowWatch &watch)
{
    if (!watch.display)
        return;
    takeEvents(watch);
    if (watch.destroyed)
        endForWindow(watch, "");
}

void confirmWindow(WindowWatch &watch)
{
    if (!watch.display)
        return;
    XSync(watch.display, False);
    checkWindow(watch);
}

bool syncWindowEvents(WindowWatch &watch)
{
    if (!watch.display)
        return false;
    XSync(watch.events, False);
    return true;
}

int watchDescriptors(const WindowWatch &watch, int fds[2])
{
    if (!watch.display)
        return 0;
    fds[0] = ConnectionNumber(watch.events);
    fds[1] = ConnectionNumber(watch.display);
    return 2;
}

bool eventsTakenIn(WindowWatch &watch)
{
    return watch.display && (XEventsQueued(watch.events, QueuedAfterFlush) > 0 ||
                             XEventsQueued(watch.display, QueuedAlready) > 0);
}

void endWatch(WindowWatch &watch)
{
    if (!watch.display)
        return;
    // SDL may have put a handler of its own in place meanwhile; it stays.
    const XErrorHandler current = XSetErrorHandler(reinterpret_cast<XErrorHandler>(watch.previous));
    if (current != takeError)
        XSetErrorHandler(current);
    watched = nullptr;
    XCloseDisplay(watch.display);
    watch.display = nullptr;
}
