// The benchmark: starts the server under a private Xvfb, streams each
// workload to it and, in turn, runs the rendering floor on the same
// workload, once keeping the canvas in a framebuffer as the server does (the
// floor the targets are against) and once in the back buffer as movra used
// to (for comparison); then measures resident memory over a long stream and
// how soon Escape ends the server while a client streams, and while one
// floods it with full-canvas rectangles and no present.
//   movra_bench SERVER FLOOR [RUNS [WORKLOAD...]]
// Naming workloads runs only those, without the memory and Escape checks.
// Exit status 0 when every run completed and the frame check passed; the
// times are reported, never judged here.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net.h"
#include "process.h"
#include "protocol.h"
#include "workload.h"
#include "xserver.h"

namespace {

using protocol::canvasSize;

const int startTimeoutMs = 20000;     // server start-up and its window
const int workloadTimeoutMs = 300000; // one workload on a slow machine
const int exitTimeoutMs = 10000;      // a server or the floor to end
const size_t memoryStreamBytes = 100u << 20;
// The GL driver's heap grows over the first frames of a quarter of a million
// quads and then levels off (the floor program shows the same): warm it up
// before measuring what the server holds on to.
const int memoryWarmFrames = 25;
const int memorySampleMs = 50;
const int escapeTrials = 6;
const double escapeLead = 0.3;                // streaming before the key press, seconds
const size_t escapeStreamLimit = 2000u << 20; // the streaming client stops by itself
const char floodLine[] = "R 0 0 511 511 1 2 3\n";
const int floodLines = 50000; // a 1 MB piece of the flood, sent over and over
const double frameTarget = 1.3, otherTarget = 1.1;
const double memoryTargetMB = 2.0, escapeTargetMs = 150.0;

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "movra_bench: %s\n", what.c_str());
    exit(1);
}

// Ports are per network namespace: a private one keeps port 3124 free of
// whatever else runs on the machine. Without one the shared namespace is
// used and the port must be free.
void isolateNetwork()
{
    std::string error;
    if (!enterPrivateNetwork(error))
        fprintf(stderr, "movra_bench: %s; using the shared network, port %d must be free\n",
                error.c_str(), protocol::port);
}

// Starts args[0] with the rest as its arguments, its reports on a pipe.
Server start(const std::vector<std::string> &args)
{
    Server p;
    std::string error;
    if (!startProgram(args[0], {args.begin() + 1, args.end()}, {}, p, error))
        fail(error);
    return p;
}

XWindowId serverWindow(_XDisplay *display)
{
    XWindowId w = 0;
    if (!findWindow(display, protocol::windowTitle, startTimeoutMs, w))
        fail("the server's window is not there");
    return w;
}

// Compares what the window shows with frame's colours; returns the number of
// canvas pixels that differ.
long checkFrame(_XDisplay *display)
{
    Image image;
    if (!readWindow(display, serverWindow(display), image) || image.width < canvasSize ||
        image.height < canvasSize)
        fail("cannot read the window back");
    long wrong = 0;
    for (int y = 0; y < canvasSize; ++y)
        for (int x = 0; x < canvasSize; ++x) {
            const uint32_t seen = image.at(x, y);
            if (seen != frameColour(x, y) && ++wrong <= 5)
                fprintf(stderr, "pixel (%d, %d) shows %06x, expected %06x\n", x, y, seen,
                        frameColour(x, y));
        }
    return wrong;
}

// The server, started and with the benchmark's client connected to it.
struct Session {
    Server server;
    int client = -1;
};

Session startSession(const std::string &serverPath)
{
    Session s;
    s.server = start({serverPath});
    s.client = connectClient(startTimeoutMs);
    if (s.client < 0)
        fail("cannot connect to the server");
    // Accepted only once start-up is over, so timing starts with a ready server.
    std::string line;
    if (!readLine(s.server, startTimeoutMs, line) || line != protocol::established)
        fail("server did not accept: " + line);
    return s;
}

// Waits for the report of the closed connection; any other report fails the
// benchmark. Returns the time it was read.
double awaitClosed(Server &server, int timeoutMs)
{
    std::string line;
    if (!readLine(server, timeoutMs, line))
        fail("the server never reported the closed connection");
    if (line != protocol::closed)
        fail("unexpected report: " + line);
    return monotonicSeconds();
}

// Seconds from the first byte sent to the report of the closed connection.
double timeServer(const std::string &serverPath, const std::string &text, _XDisplay *display,
                  long *wrongPixels)
{
    Session s = startSession(serverPath);
    double start = 0;
    std::thread sender([&] {
        start = monotonicSeconds();
        sendAll(s.client, text.data(), text.size());
        close(s.client);
    });
    double end = awaitClosed(s.server, workloadTimeoutMs);
    sender.join();
    if (wrongPixels)
        *wrongPixels = checkFrame(display);
    stopServer(s.server);
    return end - start;
}

// The floor's last line, "seconds S before KB first KB after KB", then its
// clean exit; fails otherwise. Returns S; the resident memory at the end of
// its run goes to afterKB.
double floorFinished(Server &floor, const std::string &line, long &afterKB)
{
    double seconds = 0;
    long before = 0, first = 0;
    if (sscanf(line.c_str(), "seconds %lf before %ld first %ld after %ld", &seconds, &before,
               &first, &afterKB) != 4)
        fail("the floor program failed: " + line + floor.errors);
    int status = -1;
    if (!waitForExit(floor, exitTimeoutMs, status) || status != 0)
        fail("the floor program did not end cleanly: " + floor.errors);
    stopServer(floor);
    return seconds;
}

// Seconds the floor takes for one run of the workload.
double timeFloor(const std::string &floorPath, const std::string &workload, bool backBuffer = false)
{
    std::vector<std::string> args = {floorPath, workload};
    if (backBuffer)
        args.insert(args.begin() + 1, "--back-buffer");
    Server floor = start(args);
    std::string line;
    if (!readLine(floor, workloadTimeoutMs, line))
        fail("the floor program failed: " + floor.errors);
    long after = 0;
    return floorFinished(floor, line, after);
}

struct Memory {
    long start, warm, peak, after; // kB
    int frames;                    // streamed after the first
};

// Samples the program's resident memory into peak every memorySampleMs
// until it prints a line, which goes to line; fails with `what` when it
// ends or takes too long first.
void samplePeakUntilLine(Server &program, long &peak, std::string &line, const std::string &what)
{
    const double deadline = monotonicSeconds() + workloadTimeoutMs / 1000.0;
    for (;;) {
        peak = std::max(peak, residentKB(program.pid));
        if (readLine(program, memorySampleMs, line))
            return;
        if (program.outClosed || monotonicSeconds() > deadline)
            fail(what + program.errors);
    }
}

// The floor's resident memory over the same frames, sampled alike: from the
// end of memoryWarmFrames repetitions, every memorySampleMs, to its end.
Memory measureFloorMemory(const std::string &floorPath, int frames)
{
    Server floor = start({floorPath, "frame", std::to_string(memoryWarmFrames + frames),
                          std::to_string(memoryWarmFrames)});
    Memory m{};
    m.frames = frames;
    std::string line;
    if (!readLine(floor, workloadTimeoutMs, line) || line != "warm")
        fail("the floor program failed: " + line + floor.errors);
    m.warm = m.peak = residentKB(floor.pid);
    samplePeakUntilLine(floor, m.peak, line, "the floor program never finished the long run");
    floorFinished(floor, line, m.after);
    return m;
}

// After memoryWarmFrames on a first connection the driver's working set is
// in place; what follows, over a second connection, is what the server
// itself holds on to.
Memory measureMemory(const std::string &serverPath)
{
    const std::string frame = workloadText(makeWorkload("frame"));
    Session s = startSession(serverPath);
    Memory m;
    m.start = residentKB(s.server.pid);
    for (int i = 0; i < memoryWarmFrames; ++i)
        if (!sendAll(s.client, frame.data(), frame.size()))
            fail("the server went away");
    close(s.client);
    awaitClosed(s.server, workloadTimeoutMs);
    s.client = connectClient(startTimeoutMs);
    std::string line;
    if (s.client < 0 || !readLine(s.server, startTimeoutMs, line) || line != protocol::established)
        fail("the server did not accept a second client");
    m.warm = m.peak = residentKB(s.server.pid);
    m.frames = static_cast<int>((memoryStreamBytes + frame.size() - 1) / frame.size());
    std::thread sender([&] {
        for (int i = 0; i < m.frames; ++i)
            if (!sendAll(s.client, frame.data(), frame.size()))
                break;
        close(s.client);
    });
    samplePeakUntilLine(s.server, m.peak, line,
                        "the server never reported the end of the long stream");
    m.after = residentKB(s.server.pid);
    sender.join();
    if (line != protocol::closed)
        fail("unexpected report: " + line);
    stopServer(s.server);
    return m;
}

// Milliseconds from an XTest Escape press to the end of a server that a
// client is streaming text to.
double escapeLatency(const std::string &serverPath, const std::string &text, _XDisplay *display)
{
    Session s = startSession(serverPath);
    std::thread sender([&] {
        for (size_t sent = 0; sent < escapeStreamLimit; sent += text.size())
            if (!sendAll(s.client, text.data(), text.size()))
                break;
        close(s.client);
    });
    usleep(static_cast<useconds_t>(escapeLead * 1e6));
    const XWindowId w = serverWindow(display);
    const double start = monotonicSeconds();
    if (!pressKeys(display, w, {"Escape"}))
        fail("cannot press Escape (no XTest extension?)");
    int status = -1;
    const bool ended = waitForExit(s.server, exitTimeoutMs, status);
    const double ms = (monotonicSeconds() - start) * 1000;
    stopServer(s.server);
    sender.join();
    if (!ended)
        fail("Escape did not end the server");
    if (status != 0)
        fail("the server did not exit with status 0 after Escape");
    return ms;
}

const char *verdict(bool met) { return met ? "met" : "NOT met"; }

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        fprintf(stderr, "usage: movra_bench SERVER FLOOR [RUNS [WORKLOAD...]]\n");
        return 2;
    }
    const std::string serverPath = argv[1], floorPath = argv[2];
    const int runs = argc >= 4 ? std::max(1, atoi(argv[3])) : 9;
    std::vector<std::string> chosen(argv + std::min(argc, 4), argv + argc);
    const bool everything = chosen.empty();
    // Each run's pair of times on standard error, to see the spread.
    const bool detail = getenv("MOVRA_BENCH_DETAIL") != nullptr;
    if (everything)
        chosen = workloadNames();
    for (const std::string &name : chosen)
        if (makeWorkload(name).empty())
            fail("unknown workload " + name);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    isolateNetwork();
    Xvfb xvfb;
    _XDisplay *display = nullptr;
    std::string error;
    if (!startXvfb(xvfb, error) || !openDisplay(xvfb.display, display, error))
        fail(error);
    setenv("DISPLAY", xvfb.display.c_str(), 1);

    printf("%d runs each, server and floor in turn; times are medians\n\n", runs);
    printf("%-6s %9s %7s %9s %9s %11s %6s %6s %13s %6s %9s %9s\n", "", "commands", "MB", "server s",
           "floor s", "commands/s", "MB/s", "ratio", "ratio range", "target", "old floor",
           "old ratio");
    bool frameOk = true;
    for (const std::string &name : chosen) {
        const std::vector<Op> ops = makeWorkload(name);
        const std::string text = workloadText(ops);
        std::vector<double> server, floor, ratio, oldFloor, oldRatio;
        for (int i = 0; i < runs; ++i) {
            long wrong = 0;
            // Alternate which goes first, so a drift in the machine's speed
            // falls on all alike.
            double f = 0, old = 0;
            if (i % 2) {
                f = timeFloor(floorPath, name);
                old = timeFloor(floorPath, name, true);
            }
            double s = timeServer(serverPath, text, display, name == "frame" ? &wrong : nullptr);
            if (i % 2 == 0) {
                old = timeFloor(floorPath, name, true);
                f = timeFloor(floorPath, name);
            }
            if (wrong) {
                fprintf(stderr, "frame: %ld canvas pixels wrong on screen\n", wrong);
                frameOk = false;
            }
            if (detail)
                fprintf(stderr, "%s run %d: server %.4f s, floor %.4f s, old floor %.4f s\n",
                        name.c_str(), i, s, f, old);
            server.push_back(s);
            floor.push_back(f);
            ratio.push_back(s / f);
            oldFloor.push_back(old);
            oldRatio.push_back(s / old);
        }
        const double s = median(server), f = median(floor), r = median(ratio);
        const double mb = text.size() / 1e6;
        const double target = name == "frame" ? frameTarget : otherTarget;
        const auto range = std::minmax_element(ratio.begin(), ratio.end());
        printf("%-6s %9zu %7.2f %9.4f %9.4f %11.0f %6.1f %6.3f %6.3f-%-6.3f %6.2f %9.4f %9.3f"
               "  %s\n",
               name.c_str(), ops.size(), mb, s, f, ops.size() / s, mb / s, r, *range.first,
               *range.second, target, median(oldFloor), median(oldRatio), verdict(r <= target));
    }
    if (std::find(chosen.begin(), chosen.end(), "frame") != chosen.end())
        printf("\nframe: every canvas pixel on screen has its colour after each run: %s\n",
               frameOk ? "yes" : "NO");
    if (everything) {
        const Memory m = measureMemory(serverPath);
        const Memory f = measureFloorMemory(floorPath, m.frames);
        const double growth = (std::max(m.peak, m.after) - m.warm) / 1024.0;
        const double floorGrowth = (std::max(f.peak, f.after) - f.warm) / 1024.0;
        printf("\nresident memory of the server: %.1f MB at start, %.1f MB after %d frames;\n"
               "  then over %d more frames (%.0f MB) on a second connection: %.1f MB peak, "
               "%.1f MB after;\n"
               "  growth %.2f MB (target < %.0f MB): %s\n"
               "  (the floor program, making the same calls with no network, sampled alike: "
               "%.1f MB after %d frames, then over %d more %.1f MB peak, %.1f MB after: "
               "growth %.2f MB)\n",
               m.start / 1024.0, m.warm / 1024.0, memoryWarmFrames, m.frames,
               m.frames * static_cast<double>(workloadText(makeWorkload("frame")).size()) / 1e6,
               m.peak / 1024.0, m.after / 1024.0, growth, memoryTargetMB,
               verdict(growth < memoryTargetMB), f.warm / 1024.0, memoryWarmFrames, f.frames,
               f.peak / 1024.0, f.after / 1024.0, floorGrowth);

        std::vector<double> escape;
        const std::string streams[] = {workloadText(makeWorkload("frame")),
                                       workloadText(makeWorkload("anim"))};
        for (int i = 0; i < escapeTrials; ++i)
            escape.push_back(escapeLatency(serverPath, streams[i % 2], display));
        const double worst = *std::max_element(escape.begin(), escape.end());
        printf("\nEscape while a client streams (pixels or full-canvas frames), %d presses: "
               "median %.1f ms, worst %.1f ms (target %.0f ms): %s\n",
               escapeTrials, median(escape), worst, escapeTargetMs,
               verdict(worst <= escapeTargetMs));

        // Full-canvas rectangles and never an F: a software renderer takes
        // each at once and fills it later, so only the server's bound on its
        // backlog keeps Escape answered.
        std::string flood;
        for (int i = 0; i < floodLines; ++i)
            flood += floodLine;
        std::vector<double> floodEscape;
        for (int i = 0; i < escapeTrials; ++i)
            floodEscape.push_back(escapeLatency(serverPath, flood, display));
        const double floodWorst = *std::max_element(floodEscape.begin(), floodEscape.end());
        printf("Escape while a client floods full-canvas rectangles with no F, %d presses: "
               "median %.1f ms, worst %.1f ms (target %.0f ms): %s\n",
               escapeTrials, median(floodEscape), floodWorst, escapeTargetMs,
               verdict(floodWorst <= escapeTargetMs));
    }

    closeDisplay(display);
    stopXvfb(xvfb);
    return frameOk ? 0 : 1;
}
