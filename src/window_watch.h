// Whether the window is still there. Another X client can destroy it
// (xdotool windowclose, a window manager's destroy), which is not the close
// button: no event of SDL's says so, and left alone Xlib ends the program,
// with status 1 and its own message, at the next request that names the
// window (on Xvnc and Xwayland, the next present). The watch sees the
// destruction over an X connection of its own, and takes the X errors about
// the window, on whatever connection they come, in the process's X error
// handler. It also names the X connections the main loop waits on. Xlib
// stays out of this header: a display is an opaque `_XDisplay *`.
#pragma once

#include "reports.h"

struct _XDisplay;

// main owns it; while it watches, the error handler keeps a pointer to it,
// so it must not move.
struct WindowWatch {
    _XDisplay *display = nullptr; // the watch's own connection; null when nothing is watched
    _XDisplay *events = nullptr;  // SDL's connection, on which its window events come
    // The X window SDL draws into, then the window manager's window around
    // it (the same window under SDL 2, which names none).
    unsigned long windows[2] = {};
    int glxRequest = 0;     // GLX's major opcode, 0 without GLX
    int glxFirstError = 0;  // the code of GLX's first error
    bool destroyed = false; // the DestroyNotify of the window, or of an ancestor, has come
    // The handler the watch's replaced, to which every other error goes: an
    // XErrorHandler, which Xlib never gives as null.
    void (*previous)() = nullptr;
    Reports *reports = nullptr; // where the loss is reported
};

// Starts watching the window SDL_SetVideoMode made. From then on the
// window's destruction, or an X error about the window, ends the program
// at once (the OpenGL driver cannot go on after such an error), with what
// waits in reports, then the report protocol::windowLost, " - ", what
// happened and a full stop, and status 1, without SDL's shutdown, which
// would name the window again. Every other X error goes to the handler
// there was before. Watches nothing, and leaves nothing of its own in
// place, where SDL's driver is not X11 or a second connection cannot be
// opened: Xlib then ends the program at such an error with its own message.
void watchWindow(WindowWatch &watch, Reports &reports);

// Ends the program as above once another client's destruction of the
// window has come. Neither waits nor blocks.
void checkWindow(WindowWatch &watch);

// As checkWindow, after a round trip on the watch's connection: a
// destruction the X server carried out before it has then come.
void confirmWindow(WindowWatch &watch);

// Makes a round trip on SDL's connection, after which every event the X
// server made before it has come in; false, without one, when nothing is
// watched.
bool syncWindowEvents(WindowWatch &watch);

// Writes into fds the descriptors of the X connections whose input the
// main loop waits for: SDL's, then the watch's. Returns how many, 0 when
// nothing is watched (then the loop cannot see an event come).
int watchDescriptors(const WindowWatch &watch, int fds[2]);

// Whether events have come that no wait on those descriptors would show:
// those Xlib or XCB already took in on SDL's connection, which SDL's next
// look at its events reads, or on the watch's. Sends what Xlib holds for
// the server on SDL's connection and takes in what has arrived (one read
// that does not wait), so that input a driver's own round trip took in
// (XCB, under zink) is counted too.
bool eventsTakenIn(WindowWatch &watch);

// Closes the watch's connection and puts the handler before it back; after
// SDL_Quit.
void endWatch(WindowWatch &watch);
