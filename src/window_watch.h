// Whether the window is still there. Another X client can destroy it
// (xdotool windowclose, a window manager's destroy), which is not the close
// button: no event of SDL's says so, and left alone Xlib ends the program,
// with status 1 and its own message, at the next request that names the
// window (on Xvnc and Xwayland, the next present). The watch sees the
// destruction over an X connection of its own, and takes the X errors about
// the window on SDL's connections and its own. Xlib stays out of this
// header: a display is an opaque `_XDisplay *`.
#pragma once

struct _XDisplay;

// main owns it; the connections keep a pointer to it until they close, so
// it must not move once watched.
struct WindowWatch {
    _XDisplay *display = nullptr; // the watch's own connection; null when nothing is watched
    // The X window SDL draws into, then the window manager's window around
    // it (the same window under SDL 2, which names none).
    unsigned long windows[2] = {};
    bool destroyed = false; // the DestroyNotify of the window, or of an ancestor, has come
    bool failed = false;    // an X request about the window has failed
    // Set when the program ends for the window: every X error is dropped
    // from then on.
    bool ending = false;
    char error[80] = ""; // Xlib's text for the X error about the window
    char why[100] = "";  // what happened, for the report
};

// Starts watching the window SDL_SetVideoMode made. From then on an X
// error about the window ends the program at once, with the report
// protocol::windowLost, " - ", what happened and a full stop, and status 1:
// the OpenGL driver cannot go on after it. Watches nothing where SDL's
// driver is not X11 or a second connection cannot be opened: Xlib then
// ends the program at such an error with its own message.
void watchWindow(WindowWatch &watch);

// What happened to the window, for the report, once another client has
// destroyed it; null while it is there. Neither waits nor blocks. Once it
// has answered, X errors are dropped, so that SDL can shut down.
const char *windowLoss(WindowWatch &watch);

// Closes the watch's connection; after SDL_Quit.
void endWatch(WindowWatch &watch);
