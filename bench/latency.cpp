// How soon a present shows: the time from the F a client sends to the
// window showing what came before it, the window polled through the X
// server one screen pixel at a time. The server runs under a private Xvfb
// (and, as root or with user namespaces, a private network namespace), in
// a 512 x 512 window and in any other size given, on llvmpipe.
//   movra_latency SERVER [TRIALS [WIDTHxHEIGHT...]]
// Two cases, TRIALS (default 20) presents each: one pixel drawn since the
// last present, and every canvas pixel (frame's 262,144 pixel commands).
// Before each F the server has carried out everything sent before it (an
// unknown command's report says so), so only the present is timed.
// Exit status 0 when every present showed within the polling's limit; the
// times are reported, never judged by the status.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net.h"
#include "process.h"
#include "protocol.h"
#include "stage.h"
#include "wait.h"
#include "workload.h"

using support::monotonicSeconds;

namespace {

const int startTimeoutMs = 20000;
const int lineTimeoutMs = 20000;
const double showTimeout = 2.0; // s, for a present to show at all
// The targets on llvmpipe in a 512 x 512 window, ms.
const double onePixelTargetMs = 2.5, fullCanvasTargetMs = 6.0;
// The pixel the one-pixel case draws, in canvas coordinates.
const int pixelX = 100, pixelY = 200;

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "movra_latency: %s\n", what.c_str());
    exit(1);
}

struct Session {
    Server server;
    int client = -1;
    _XDisplay *display = nullptr;
    XWindowId window = 0;
    int width = 0, height = 0;
};

// Waits until everything sent before has been carried out.
void sync(Session &s)
{
    if (!syncServer(s.server, s.client, lineTimeoutMs))
        fail("no report of the sync command" + s.server.errors);
}

// The screen pixel that shows canvas pixel (x, y): the one whose centre
// lies in it.
void screenPixel(const Session &s, int x, int y, int &sx, int &sy)
{
    sx = (2 * x + 1) * s.width / (2 * protocol::canvasSize);
    sy = (2 * y + 1) * s.height / (2 * protocol::canvasSize);
}

// Sends F and returns the ms until the window shows `rgb` (0xRRGGBB) at
// canvas pixel (x, y).
double timePresent(Session &s, int x, int y, uint32_t rgb)
{
    int sx = 0, sy = 0;
    screenPixel(s, x, y, sx, sy);
    const double start = monotonicSeconds();
    if (!sendAll(s.client, "F\n"))
        fail("the server went away");
    Image pixel;
    for (;;) {
        if (!readWindowArea(s.display, s.window, sx, sy, 1, 1, pixel))
            fail("cannot read the window");
        const double now = monotonicSeconds();
        if (pixel.pixels[0] == rgb)
            return (now - start) * 1000;
        if (now - start > showTimeout)
            fail("a present did not show within " + std::to_string(showTimeout) + " s");
    }
}

// One case's line: the median, which the target holds (the worst of a
// shared machine's presents says more of the machine), and the range.
void report(int width, int height, const char *what, const std::vector<double> &ms, double target)
{
    const Range r = rangeOf(ms);
    printf("%d x %d window, F to the window, %s, %zu presents: median %.2f ms, %.2f-%.2f ms", width,
           height, what, ms.size(), r.median, r.low, r.high);
    if (target > 0)
        printf(" (target %.1f ms): %s", target, verdict(r.median <= target));
    printf("\n");
}

Session startSession(const std::string &serverPath, _XDisplay *display, int width, int height)
{
    Session s;
    std::string error;
    std::vector<std::string> args;
    if (width != protocol::canvasSize || height != protocol::canvasSize)
        args = {std::to_string(width), std::to_string(height)};
    if (!startProgram(serverPath, args, {}, s.server, error))
        fail(error);
    s.client = connectClient(startTimeoutMs);
    if (s.client < 0 || !waitForLine(s.server, protocol::established, startTimeoutMs))
        fail("the server did not accept a client" + s.server.errors);
    s.display = display;
    if (!findWindow(display, protocol::windowTitle, startTimeoutMs, s.window) ||
        !windowSize(display, s.window, s.width, s.height))
        fail("the server's window is not there");
    return s;
}

// The frame workload's pixel commands, their colours inverted when `invert`;
// the colour and place of the last go to rgb, x and y.
std::string frameText(bool invert, uint32_t &rgb, int &x, int &y)
{
    std::vector<Op> ops = makeWorkload("frame");
    ops.pop_back(); // its F: each trial sends its own
    for (Op &op : ops)
        if (invert) {
            op.r = 255 - op.r;
            op.g = 255 - op.g;
            op.b = 255 - op.b;
        }
    const Op &last = ops.back();
    rgb = static_cast<uint32_t>(last.r) << 16 | static_cast<uint32_t>(last.g) << 8 |
          static_cast<uint32_t>(last.b);
    x = last.x1;
    y = last.y1;
    return workloadText(ops);
}

void measure(const std::string &serverPath, _XDisplay *display, int width, int height, int trials)
{
    Session s = startSession(serverPath, display, width, height);
    std::vector<double> onePixel, fullCanvas;
    for (int i = 0; i < trials; ++i) {
        const int r = (37 * i + 11) % 256, g = 255 - r, b = (i % 2) * 255;
        char command[64];
        snprintf(command, sizeof command, "P %d %d %d %d %d\n", pixelX, pixelY, r, g, b);
        if (!sendAll(s.client, command))
            fail("the server went away");
        sync(s);
        onePixel.push_back(
            timePresent(s, pixelX, pixelY, static_cast<uint32_t>(r << 16 | g << 8 | b)));
    }
    uint32_t rgb[2];
    int x[2], y[2];
    const std::string frames[2] = {frameText(false, rgb[0], x[0], y[0]),
                                   frameText(true, rgb[1], x[1], y[1])};
    for (int i = 0; i < trials; ++i) {
        if (!sendAll(s.client, frames[i % 2]))
            fail("the server went away");
        sync(s);
        fullCanvas.push_back(timePresent(s, x[i % 2], y[i % 2], rgb[i % 2]));
    }
    stopServer(s.server);
    const bool targeted = width == protocol::canvasSize && height == protocol::canvasSize;
    report(width, height, "one pixel drawn", onePixel, targeted ? onePixelTargetMs : 0);
    report(width, height, "every canvas pixel drawn", fullCanvas,
           targeted ? fullCanvasTargetMs : 0);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        fprintf(stderr, "usage: movra_latency SERVER [TRIALS [WIDTHxHEIGHT...]]\n");
        return 2;
    }
    const std::string serverPath = argv[1];
    const int trials = argc >= 3 ? std::max(1, atoi(argv[2])) : 20;
    std::vector<std::pair<int, int>> sizes = {{protocol::canvasSize, protocol::canvasSize}};
    for (int i = 3; i < argc; ++i) {
        int w = 0, h = 0;
        if (sscanf(argv[i], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0)
            fail(std::string("not a window size: ") + argv[i]);
        sizes.emplace_back(w, h);
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Stage stage = enterStage("movra_latency");
    for (const auto &size : sizes)
        measure(serverPath, stage.display, size.first, size.second, trials);
    leaveStage(stage);
    return 0;
}
