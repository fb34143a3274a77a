// A private X server and what a test or tool reads from it and sends to it:
// windows found by title, their pixels read back, keys pressed through
// XTest, the close button's message. Xlib stays out of this header: a
// display is an opaque `_XDisplay *` and a window an X id. Times in
// milliseconds.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "picture_model.h"

struct _XDisplay;
using XWindowId = unsigned long;

struct Xvfb {
    pid_t pid = -1;
    std::string display;    // e.g. ":7"
    std::string runtimeDir; // a compositor's private XDG_RUNTIME_DIR, removed when it stops
};

// The environment variable that chooses the X server: unset, Xvfb; with
// the value xwaylandServer, Xwayland under a headless weston compositor, so
// that programs draw as on a Wayland desktop (CI's driver matrix runs the
// end-to-end tests there).
const char xServerVariable[] = "MOVRA_X_SERVER";
const char xwaylandServer[] = "xwayland";

// Starts Xvfb on a free display, 1280x1024x24, which never resets; or, as
// the environment chooses, weston on a 1280x1024 output of its own with
// Xwayland, which it starts for the first X client.
bool startXvfb(Xvfb &xvfb, std::string &error);
void stopXvfb(Xvfb &xvfb);

// Opens the display with an error handler that ignores errors, so a window
// that vanishes fails a call instead of ending the test.
bool openDisplay(const std::string &name, _XDisplay *&display, std::string &error);
void closeDisplay(_XDisplay *&display);

// Waits until a viewable window with this title exists.
bool findWindow(_XDisplay *display, const char *title, int timeoutMs, XWindowId &window);
bool windowSize(_XDisplay *display, XWindowId window, int &width, int &height);

// The window's pixels as the X server shows them.
bool readWindow(_XDisplay *display, XWindowId window, Image &image);
// Those of width x height screen pixels from (left, top) of the window.
bool readWindowArea(_XDisplay *display, XWindowId window, int left, int top, int width, int height,
                    Image &image);

// Focuses the window and presses then releases each key through XTest, which
// only a library built with libXtst has (X keysym names
// such as "Escape" or "a"; closeInput stands for the close button). All
// inputs are sent before any release, in one batch, so the program finds
// them in the same drain of its event queue.
const char closeInput[] = "WM_DELETE_WINDOW";
bool pressKeys(_XDisplay *display, XWindowId window, const std::vector<std::string> &keys);

// What the close button does: a WM_PROTOCOLS client message with
// WM_DELETE_WINDOW.
bool sendCloseRequest(_XDisplay *display, XWindowId window);
// The same message, queued on the display connection and not yet sent.
bool queueCloseRequest(_XDisplay *display, XWindowId window);

// Maps a white window over the whole window and removes it again, so the
// window is exposed. Under Xwayland, which keeps each window's contents and
// so sends no expose for that, unmaps the window and maps it again instead.
bool coverAndUncover(_XDisplay *display, XWindowId window);
