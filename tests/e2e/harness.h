// Drives the real movra binary the way a user meets it: a private network
// namespace (so port 3124 is ours alone), a private Xvfb, the program's
// report lines on a pipe, TCP clients on 127.0.0.1:3124, and the picture read
// back from the X server.
//
// Every function returns true on success and writes its results through its
// arguments; on failure `error` (where there is one) says what went wrong.
// Times are in milliseconds. Xlib stays out of this header: a display is an
// opaque `_XDisplay *` and a window an X id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol.h"

struct _XDisplay;
using XWindowId = unsigned long;

using protocol::canvasSize;

// ---- processes -------------------------------------------------------------

// Moves the calling process (and the children it starts later) into a new
// network namespace with `lo` up. Tries a plain network namespace (root)
// first, then a user namespace with one.
bool enterPrivateNetwork(std::string &error);

struct Xvfb {
    pid_t pid = -1;
    std::string display; // e.g. ":7"
};

// Starts Xvfb on a free display, 1280x1024x24, which never resets.
bool startXvfb(Xvfb &xvfb, std::string &error);
void stopXvfb(Xvfb &xvfb);

struct Server {
    pid_t pid = -1;
    int out = -1;        // the program's standard output
    int err = -1;        // its standard error, collected into `errors`
    std::string pending; // output read but not yet returned as a line
    std::string errors;  // everything it wrote to standard error
    bool outClosed = false;
    bool exited = false;
    int status = -1; // exit status, or 128 + signal, once exited
    int syncs = 0;   // sync tokens used so far
};

// Starts the program at `path` with `args`, as startServer does below (the
// benchmark starts other builds of movra, and programs beside it, this way).
bool startProgram(const std::string &path, const std::vector<std::string> &args,
                  const std::vector<std::string> &env, Server &server, std::string &error);

// Starts MOVRA_BINARY with `args`. `env` entries are "NAME=value" to set or
// "NAME" to unset, applied over this process's environment (set DISPLAY
// here). Sanitizer options for the program are added unless given.
bool startServer(const std::vector<std::string> &args, const std::vector<std::string> &env,
                 Server &server, std::string &error);

// The LeakSanitizer environment entry for a sanitizer build of the program:
// platform libraries' leaks suppressed. With clientAtExit, also SDL_net's
// records of a client still connected when the program ends, which it
// leaves to the end of the process. startServer uses leakOptions(false)
// unless env sets LSAN_OPTIONS.
std::string leakOptions(bool clientAtExit);

// Next report line, without its line feed. False on timeout or when the
// program's output has ended (then server.outClosed is set).
bool readLine(Server &server, int timeoutMs, std::string &line);

// Reads lines until one equals `expected`; the lines before it go to
// `before` when given.
bool waitForLine(Server &server, const std::string &expected, int timeoutMs,
                 std::vector<std::string> *before = nullptr);

// Every line until the output ends.
bool readAllLines(Server &server, int timeoutMs, std::vector<std::string> &lines);

// Waits for the program to end; status is its exit status or 128 + signal.
bool waitForExit(Server &server, int timeoutMs, int &status);

// True while the program has not ended.
bool serverRunning(Server &server);

// Kills the program if it still runs, reaps it and closes the pipes.
void stopServer(Server &server);

// ---- clients ---------------------------------------------------------------

// A TCP connection to 127.0.0.1:3124, retried until timeout; -1 on failure.
int connectClient(int timeoutMs);
bool sendAll(int fd, const std::string &bytes);
void closeClient(int fd);
// Closes with SO_LINGER 0, so the peer sees a reset instead of an orderly end.
void resetClient(int fd);

// Sends an unknown command "sync-N" and waits for its "Ignoring Unknown
// Command" report. Commands are carried out in order, so every command sent
// before it has been carried out. Lines reported before it go to `before`.
// The client's last command must be complete (terminated).
bool syncServer(Server &server, int fd, int timeoutMs, std::vector<std::string> *before = nullptr);

// ---- X -----------------------------------------------------------------------

// Opens the display with an error handler that ignores errors, so a window
// that vanishes fails a call instead of ending the test.
bool openDisplay(const std::string &name, _XDisplay *&display, std::string &error);
void closeDisplay(_XDisplay *&display);

// Waits until a viewable window with this title exists.
bool findWindow(_XDisplay *display, const char *title, int timeoutMs, XWindowId &window);
bool windowSize(_XDisplay *display, XWindowId window, int &width, int &height);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB, row by row from the top left

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// One filled rectangle as a client asks for it: corners in canvas pixels,
// colour components as sent (not clamped).
struct Fill {
    int x1, y1, x2, y2;
    int r, g, b;
};

// What a width x height window shows after the fills, in order, on a black
// canvas. On an axis whose second corner is the smaller, only the pixels
// strictly between the two are filled; the canvas clips; colours clamp to
// 0..255. Screen pixel (sx, sy) shows the canvas pixel under its centre.
Image expectedPicture(const std::vector<Fill> &fills, int width = canvasSize,
                      int height = canvasSize);

// The window's pixels as the X server shows them.
bool readWindow(_XDisplay *display, XWindowId window, Image &image);

// Number of differing pixels, and a description of the first few.
size_t compareImages(const Image &got, const Image &want, std::string &description);

// Focuses the window and presses then releases each key (X keysym names
// such as "Escape" or "a"; closeInput stands for the close button). All
// inputs are sent before any release, in one batch, so the program finds
// them in the same drain of its event queue.
const char closeInput[] = "WM_DELETE_WINDOW";
bool pressKeys(_XDisplay *display, XWindowId window, const std::vector<std::string> &keys);

// What the close button does: a WM_PROTOCOLS client message with
// WM_DELETE_WINDOW.
bool sendCloseRequest(_XDisplay *display, XWindowId window);

// Maps a white window over the whole window and removes it again, so the
// window is exposed.
bool coverAndUncover(_XDisplay *display, XWindowId window);

// ---- the fixture -------------------------------------------------------------

// Each test gets its own network namespace and Xvfb. start() runs movra on
// that display and waits for its window; teardown kills whatever is left
// and shows the program's standard error when the test failed.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts movra with args and extra env, then waits for its window to
    // show and for the first frame (black) to reach the screen.
    bool start(const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {});
    // Connects a client and waits for "Connection Established."; -1 on failure.
    int connect();
    // Polls the window until it shows `want` (a present reaches the X server
    // a moment after the command is carried out); fails with a description.
    ::testing::AssertionResult waitForImage(const Image &want, int timeoutMs = 5000);
    // Checks the window keeps showing `want` for `forMs`.
    ::testing::AssertionResult keepsImage(const Image &want, int forMs = 300);

    Xvfb xvfb;
    Server server;
    _XDisplay *display = nullptr;
    XWindowId window = 0;
    std::vector<int> clients; // closed at teardown
};

const int startTimeoutMs = 20000; // start-up under a sanitizer on a busy machine
const int lineTimeoutMs = 10000;
