// The window watch (window_watch.h): a second X connection that sees the
// window destroyed, and the process-wide X error handler, which takes the
// errors about the window and passes every other one on to the handler it
// replaced. The program's only Xlib calls, so only this file links libX11;
// SDL hands over its display and window (SDL_GetWMInfo). Why, and whose
// handlers come and go: docs/lifecycle.md, A window destroyed by another
// client.
#include "window_watch.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>

#include <X11/Xlib.h>

#include "protocol.h"

// The watch takeError serves, while it is in place: Xlib calls a handler with
// nothing but the display and the error. The program's only file-scope state
// that changes.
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

// Takes the events that have come on the watch's connection, setting destroyed
// at the window's DestroyNotify; where none has, one poll (XPending would read
// twice).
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

// Ends the process by _exit(1), without exit's handlers or SDL's shutdown
// (why: docs/lifecycle.md), after the reports that wait and windowLost's report
// of the destruction, else of xError, given at most lastReportWait in all.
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

// What an X error is to the watch, by its resource and its connection.
enum class ErrorSort {
    notAboutWindow, // for the handler before
    // The watch's only request about the window, its events' selection,
    // failed: the window was gone before it.
    onTheWatch,
    onAnotherConnection, // SDL's, or a library's
};

static ErrorSort sortError(const WindowWatch &watch, const Display *display,
                           const XErrorEvent &error)
{
    if (!aboutWindow(watch, error))
        return ErrorSort::notAboutWindow;
    return display == watch.display ? ErrorSort::onTheWatch : ErrorSort::onAnotherConnection;
}

// Takes in the events the X server sent on the watch's connection before a
// round trip there: an error about the window on another connection can come
// before the DestroyNotify of a destruction that came before the failed request.
static void catchUpOnTheWatch(WindowWatch &watch)
{
    XSync(watch.display, False);
    takeEvents(watch);
}

// endForWindow, with Xlib's text for the error's code.
[[noreturn]] static void endForError(WindowWatch &watch, Display *display, const XErrorEvent &error)
{
    char text[80];
    XGetErrorText(display, error.error_code, text, sizeof text);
    endForWindow(watch, text);
}

// The process-wide X error handler: an error about the window ends the
// process (endForWindow), every other goes to the handler before. Why it
// cannot return to the loop: docs/lifecycle.md.
static int takeError(Display *display, XErrorEvent *event)
{
    WindowWatch *watch = watched;
    // Only a handler that kept this one after endWatch could get here.
    if (!watch)
        return 0;
    switch (sortError(*watch, display, *event)) {
    case ErrorSort::notAboutWindow:
        return reinterpret_cast<XErrorHandler>(watch->previous)(display, event);
    case ErrorSort::onTheWatch:
        watch->destroyed = true;
        break;
    case ErrorSort::onAnotherConnection:
        catchUpOnTheWatch(*watch);
        break;
    }
    endForError(*watch, display, *event);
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
