// The window watch: whether the window is still there, and the X connections
// the main loop waits on. Another X client can destroy the window (xdotool
// windowclose, a window manager's destroy), which is not the close button and
// of which SDL gives no event; the watch sees it over an X connection of its
// own, and takes the X errors about the window, on whatever connection they
// come, in the process's X error handler. Only window_watch.cpp calls Xlib: a
// display is an opaque `_XDisplay *` here. Why: docs/lifecycle.md, A window
// destroyed by another client.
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
    int glxRequest = 0;    // GLX's major opcode, 0 without GLX
    int glxFirstError = 0; // the code of GLX's first error
    // The window is gone: its DestroyNotify has come (it comes too when an
    // ancestor is destroyed), or the watch's selection of its events failed.
    bool destroyed = false;
    // The handler the watch's replaced, to which every other error goes: an
    // XErrorHandler, which Xlib never gives as null.
    void (*previous)() = nullptr;
    Reports *reports = nullptr; // where the loss is reported
};

// Watches the window SDL_SetVideoMode made, where SDL's driver is X11 and a
// second connection opens: an X error about the window then ends the program
// at once, its destruction at checkWindow (status 1, a windowLost report).
void watchWindow(WindowWatch &watch, Reports &reports);

// Ends the program as above once another client's destruction of the
// window has come; takes in what has come on the watch's connection, waiting
// for nothing more. Where anything has, XPending flushes the connection first,
// which blocks on a stopped X server while a request is unsent: none of the
// watch's is, each ending in a round trip.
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

// Whether events are in that no wait on watchDescriptors would show: queued by
// Xlib or XCB on SDL's connection, or by Xlib on the watch's. Flushes SDL's
// connection, which blocks on a stopped X server while its socket is full, and
// reads in what has come without waiting for more (docs/lifecycle.md).
bool eventsTakenIn(WindowWatch &watch);

// Closes the watch's connection and, where its handler is still the one in
// place, puts the handler before it back; after SDL_Quit.
void endWatch(WindowWatch &watch);
