// The benchmark: starts the server under a private Xvfb, streams each
// workload to it and, in turn, runs the rendering floor (floor.cpp, the
// fixed reference) on the same workload and streams the same bytes to the
// line-end yardstick (a receiver that finds every line end and does nothing
// more); after every run of the server or the floor, reads the window back
// and compares it pixel for pixel with the picture model.
// It does so on Mesa's llvmpipe as it comes and again with Mesa's threaded
// front end turned on (a drirc file found through HOME, for both programs),
// then measures resident memory over a long stream and how soon Escape ends
// the server while a client streams, and while one floods it with pixels,
// small rectangles or full-canvas rectangles and no present.
// Each run of the server also reports its main thread's time off the CPU
// (neither running nor waiting to run, from the kernel's schedstat), which
// shows where the server waits for the renderer, the X server or the
// client. The full run ends with frame and frames again in a 1024 x 1024
// window.
//   movra_bench SERVER FLOOR [RUNS [WORKLOAD...]]
// Naming workloads runs only those, without the memory and Escape checks,
// in a 512 x 512 window or the size MOVRA_BENCH_WINDOW gives (WIDTHxHEIGHT,
// a whole number of screen pixels to each canvas pixel).
// Exit status 0 when every run completed and showed its picture; the times
// are reported, never judged here.
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net.h"
#include "picture_model.h"
#include "process.h"
#include "protocol.h"
#include "session.h"
#include "stage.h"
#include "wait.h"
#include "workload.h"

using support::monotonicSeconds;

namespace {

using protocol::canvasSize;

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
// Server time / floor time, at most, for each workload.
struct Target {
    const char *workload;
    double ratio;
};
const Target targets[] = {
    {"frame", 0.2}, {"frames", 0.2}, {"small", 0.25}, {"rects", 1.05}, {"anim", 1.05}};
// The server's speed as a fraction of the line-end yardstick's, at least,
// for the workloads of pixel frames; the others have no target there.
const double pixelFramesYardstick = 0.5;
const char floorTitle[] = "movra floor";
// Mesa's threaded front end for every application, as a user's ~/.drirc
// turns it on (the environment variable would also make Mesa print a
// warning on standard error).
const char threadedDrirc[] = "<driconf>\n"
                             "  <device>\n"
                             "    <application name=\"Default\">\n"
                             "      <option name=\"mesa_glthread\" value=\"true\"/>\n"
                             "    </application>\n"
                             "  </device>\n"
                             "</driconf>\n";
const double memoryTargetMB = 2.0, escapeTargetMs = 150.0;

// A driver configuration: the name it is reported under and the
// environment entries both programs get.
struct Driver {
    std::string name;
    std::vector<std::string> env;
    bool threaded; // Mesa's threaded front end is to be on
};

// Fails unless the program runs with the driver's front end as asked.
void checkFrontEnd(const Server &program, const Driver &driver)
{
    if (hasThreadNamed(program.pid, "gl0") != driver.threaded)
        benchFail(driver.name + ": the threaded front end is " + (driver.threaded ? "off" : "on") +
                  " in process " + std::to_string(program.pid));
}

std::vector<Op> withoutPresents(std::vector<Op> ops)
{
    ops.erase(std::remove_if(ops.begin(), ops.end(), [](const Op &op) { return op.kind == 'F'; }),
              ops.end());
    return ops;
}

// Seconds from the first byte sent to the report of the closed connection;
// the pixels of the window that then differ from want go to wrongPixels,
// the share of that time the server's main thread spent off the CPU to
// offCpu.
double timeServer(const std::string &serverPath, const Driver &driver, const Window &window,
                  const std::string &text, _XDisplay *display, const Image &want,
                  size_t &wrongPixels, double &offCpu)
{
    Session s = startSession({serverPath}, driver.env, window);
    const Schedule before = scheduleOf(s.server.pid);
    double start = 0;
    std::thread sender([&] {
        start = monotonicSeconds();
        sendAll(s.client, text.data(), text.size());
        close(s.client);
    });
    double end = awaitClosed(s.server, workloadTimeoutMs);
    const Schedule after = scheduleOf(s.server.pid);
    sender.join();
    offCpu = offCpuShare(before, after, end - start).off;
    checkFrontEnd(s.server, driver);
    wrongPixels = checkWindow(display, protocol::windowTitle, want);
    stopServer(s.server);
    return end - start;
}

// Seconds from the first byte sent to the end of the stream at the line-end
// yardstick, a receiver in this process that takes the bytes as the server
// does (at most receiveBytes at a time, into one buffer) and finds every
// line end with memchr. Fails unless it saw every byte and every line end.
double timeLineEnds(const std::string &text)
{
    int port = 0;
    const int listener = bindLoopback(port);
    if (listener < 0 || listen(listener, 1) != 0)
        benchFail(errnoText("the line-end yardstick's listener"));
    double start = 0;
    std::thread sender([&] {
        const int fd = connectClient(startTimeoutMs, port);
        if (fd < 0)
            return;
        start = monotonicSeconds();
        sendAll(fd, text.data(), text.size());
        close(fd);
    });
    const int client = accept(listener, nullptr, nullptr);
    close(listener);
    std::vector<char> held(receiveBytes);
    size_t bytes = 0;
    long lines = 0;
    ssize_t received = 0;
    while (client >= 0 && (received = recv(client, held.data(), held.size(), 0)) > 0) {
        bytes += static_cast<size_t>(received);
        lines += countLineEnds(held.data(), static_cast<size_t>(received));
    }
    const double end = monotonicSeconds();
    sender.join();
    if (client >= 0)
        close(client);
    if (bytes != text.size() || lines != countLineEnds(text.data(), text.size()))
        benchFail("the line-end yardstick saw " + std::to_string(bytes) + " bytes, " +
                  std::to_string(lines) + " line ends");
    return end - start;
}

// The floor's resident memory, kB: after set-up, after the first repetition
// and at the end of its run.
struct FloorMemory {
    long before, first, after;
};

// The floor's last line, "seconds S before KB first KB after KB"; fails
// otherwise. Returns S; the resident memory goes to memory.
double floorSeconds(Server &floor, const std::string &line, FloorMemory &memory)
{
    double seconds = 0;
    if (sscanf(line.c_str(), "seconds %lf before %ld first %ld after %ld", &seconds, &memory.before,
               &memory.first, &memory.after) != 4)
        benchFail("the floor program failed: " + line + floor.errors);
    return seconds;
}

// Waits for the floor's clean exit, after a SIGTERM when it holds its window.
void floorEnded(Server &floor, bool holding)
{
    if (holding)
        kill(floor.pid, SIGTERM);
    int status = -1;
    if (!waitForExit(floor, exitTimeoutMs, status) || status != 0)
        benchFail("the floor program did not end cleanly: " + floor.errors);
    stopServer(floor);
}

// Seconds the floor takes for one run of the workload; the pixels of its
// window that then differ from want go to wrongPixels.
double timeFloor(const std::string &floorPath, const Driver &driver, const Window &window,
                 const std::string &workload, _XDisplay *display, const Image &want,
                 size_t &wrongPixels)
{
    Server floor =
        startBenchProgram({floorPath, "--hold", "--window", window.text(), workload}, driver.env);
    std::string line;
    if (!readLine(floor, workloadTimeoutMs, line))
        benchFail("the floor program failed: " + floor.errors);
    FloorMemory memory{};
    const double seconds = floorSeconds(floor, line, memory);
    checkFrontEnd(floor, driver);
    wrongPixels = checkWindow(display, floorTitle, want);
    floorEnded(floor, true);
    return seconds;
}

// Resident memory, kB: at start (set-up done), after the first frame, after
// memoryWarmFrames, then the peak over `frames` more and at their end.
struct Memory {
    long start, first, warm, peak, after;
    int frames;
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
            benchFail(what + program.errors);
    }
}

// The floor's resident memory over the same frames, sampled alike: from the
// end of memoryWarmFrames repetitions, every memorySampleMs, to its end.
Memory measureFloorMemory(const std::string &floorPath, const Driver &driver, int frames)
{
    Server floor = startBenchProgram({floorPath, "frame", std::to_string(memoryWarmFrames + frames),
                                      std::to_string(memoryWarmFrames)},
                                     driver.env);
    Memory m{};
    m.frames = frames;
    std::string line;
    if (!readLine(floor, workloadTimeoutMs, line) || line != "warm")
        benchFail("the floor program failed: " + line + floor.errors);
    m.warm = m.peak = residentKB(floor.pid);
    samplePeakUntilLine(floor, m.peak, line, "the floor program never finished the long run");
    FloorMemory fm{};
    floorSeconds(floor, line, fm);
    m.start = fm.before;
    m.first = fm.first;
    m.after = fm.after;
    floorEnded(floor, false);
    return m;
}

// Sends `frames` copies of frame over the session's connection and closes
// it, waits until the server has read them all, and connects the next
// client.
void streamFramesAndReconnect(Session &s, const std::string &frame, int frames)
{
    for (int i = 0; i < frames; ++i)
        if (!sendAll(s.client, frame.data(), frame.size()))
            benchFail("the server went away");
    close(s.client);
    awaitClosed(s.server, workloadTimeoutMs);
    s.client = connectClient(startTimeoutMs);
    std::string line;
    if (s.client < 0 || !readLine(s.server, startTimeoutMs, line) || line != protocol::established)
        benchFail("the server did not accept another client");
}

// The first frame, on a first connection, shows what the server holds once
// it draws (the driver's and its own); after memoryWarmFrames in all the
// driver's working set is in place, and what follows, over a third
// connection, is what the server holds on to.
Memory measureMemory(const std::string &serverPath, const Driver &driver)
{
    const std::string frame = workloadText(makeWorkload("frame"));
    Session s = startSession({serverPath}, driver.env);
    Memory m;
    m.start = residentKB(s.server.pid);
    streamFramesAndReconnect(s, frame, 1);
    m.first = residentKB(s.server.pid);
    streamFramesAndReconnect(s, frame, memoryWarmFrames - 1);
    m.warm = m.peak = residentKB(s.server.pid);
    std::string line;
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
        benchFail("unexpected report: " + line);
    stopServer(s.server);
    return m;
}

// Milliseconds from an XTest Escape press to the end of a server that a
// client is streaming text to.
double escapeLatency(const std::string &serverPath, const Driver &driver, const std::string &text,
                     _XDisplay *display)
{
    Session s = startSession({serverPath}, driver.env);
    std::thread sender([&] {
        for (size_t sent = 0; sent < escapeStreamLimit; sent += text.size())
            if (!sendAll(s.client, text.data(), text.size()))
                break;
        close(s.client);
    });
    usleep(static_cast<useconds_t>(escapeLead * 1e6));
    const XWindowId w = windowTitled(display, protocol::windowTitle);
    const double start = monotonicSeconds();
    if (!pressKeys(display, w, {"Escape"}))
        benchFail("cannot press Escape (no XTest extension?)");
    int status = -1;
    const bool ended = waitForExit(s.server, exitTimeoutMs, status);
    const double ms = (monotonicSeconds() - start) * 1000;
    stopServer(s.server);
    sender.join();
    if (!ended)
        benchFail("Escape did not end the server");
    if (status != 0)
        benchFail("the server did not exit with status 0 after Escape");
    return ms;
}

// A home directory whose .drirc turns on Mesa's threaded front end; removed
// when the benchmark ends.
struct ThreadedHome {
    std::string dir;
    ThreadedHome()
    {
        char name[] = "/tmp/movra-bench-home-XXXXXX";
        if (!mkdtemp(name))
            benchFail(errnoText("mkdtemp"));
        dir = name;
        std::ofstream(dir + "/.drirc") << threadedDrirc;
    }
    ~ThreadedHome()
    {
        unlink((dir + "/.drirc").c_str());
        rmdir(dir.c_str());
    }
};

double targetRatio(const std::string &workload)
{
    for (const Target &t : targets)
        if (workload == t.workload)
            return t.ratio;
    benchFail("no target for the workload " + workload);
}

// Each workload's runs on one driver: server, floor and line-end yardstick
// in turn, every picture checked. Returns false when a picture was wrong.
bool runWorkloads(const std::string &serverPath, const std::string &floorPath, const Driver &driver,
                  const Window &window, const std::vector<std::string> &chosen, int runs,
                  _XDisplay *display, bool detail)
{
    printf("%s, %d x %d window: %d runs each, server, floor and line-end yardstick in turn;\n"
           "times are medians, ratios medians of per-run ratios: server time / floor time, and\n"
           "the server's speed as a fraction of the yardstick's on the same bytes; off CPU: the\n"
           "median share of the server's time its main thread neither ran nor waited to run\n\n",
           driver.name.c_str(), window.width, window.height, runs);
    printf("%-6s %8s %6s %8s %8s %10s %6s %6s %-11s %6s %-7s %9s %6s %-11s %-7s %7s\n", "",
           "commands", "MB", "server s", "floor s", "commands/s", "MB/s", "ratio", "range",
           "target", "", "line ends", "of it", "range", "", "off CPU");
    bool picturesOk = true;
    for (const std::string &name : chosen) {
        const std::vector<Op> ops = makeWorkload(name);
        const std::string text = workloadText(ops);
        const Image want = expectedImage(ops, window);
        std::vector<double> server, floor, lineEnds, ratio, ofLineEnds, offCpu;
        for (int i = 0; i < runs; ++i) {
            size_t wrongServer = 0, wrongFloor = 0;
            double s = 0, f = 0, l = 0, off = 0;
            // The order turns with each run, so a drift in the machine's
            // speed falls on all alike.
            for (int k = 0; k < 3; ++k)
                switch ((i + k) % 3) {
                case 0:
                    s = timeServer(serverPath, driver, window, text, display, want, wrongServer,
                                   off);
                    break;
                case 1:
                    f = timeFloor(floorPath, driver, window, name, display, want, wrongFloor);
                    break;
                default:
                    l = timeLineEnds(text);
                }
            if (wrongServer || wrongFloor) {
                fprintf(stderr,
                        "%s run %d: %zu pixels wrong in the server's window, %zu in the "
                        "floor's\n",
                        name.c_str(), i, wrongServer, wrongFloor);
                picturesOk = false;
            }
            if (detail)
                fprintf(stderr, "%s %s run %d: server %.4f s, floor %.4f s, line ends %.4f s\n",
                        driver.name.c_str(), name.c_str(), i, s, f, l);
            server.push_back(s);
            floor.push_back(f);
            lineEnds.push_back(l);
            ratio.push_back(s / f);
            ofLineEnds.push_back(l / s);
            offCpu.push_back(off);
        }
        const double s = median(server), f = median(floor), mb = text.size() / 1e6;
        const double target = targetRatio(name);
        const Range r = rangeOf(ratio), o = rangeOf(ofLineEnds);
        const bool pixelFrames = name == "frame" || name == "frames";
        printf("%-6s %8zu %6.2f %8.4f %8.4f %10.0f %6.1f %6.3f %5.3f-%-5.3f %6.2f %-7s %9.1f "
               "%6.3f %5.3f-%-5.3f %-7s %6.1f%%\n",
               name.c_str(), ops.size(), mb, s, f, ops.size() / s, mb / s, r.median, r.low, r.high,
               target, verdict(r.median <= target), mb / median(lineEnds), o.median, o.low, o.high,
               pixelFrames ? verdict(o.median >= pixelFramesYardstick) : "", 100 * median(offCpu));
    }
    printf("\n(target for the yardstick: at least %.1f of it for frame and frames)\n",
           pixelFramesYardstick);
    printf("\n(commands/s and MB/s: the server's, end to end; line ends: the yardstick's MB/s)\n");
    printf("every run of the server and of the floor showed the expected picture, pixel for "
           "pixel: %s\n\n",
           picturesOk ? "yes" : "NO");
    return picturesOk;
}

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
            benchFail("unknown workload " + name);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    Stage stage = enterStage("movra_bench");
    _XDisplay *display = stage.display;

    const ThreadedHome threadedHome;
    const Driver drivers[] = {
        {"llvmpipe", {}, false},
        {"llvmpipe with the threaded front end (mesa_glthread)",
         {"HOME=" + threadedHome.dir},
         true},
    };
    Window window = defaultWindow;
    if (const char *size = getenv("MOVRA_BENCH_WINDOW"))
        if (sscanf(size, "%dx%d", &window.width, &window.height) != 2 || window.width <= 0 ||
            window.height <= 0)
            benchFail(std::string("MOVRA_BENCH_WINDOW is not a window size: ") + size);
    bool picturesOk = true;
    for (const Driver &driver : drivers)
        picturesOk =
            runWorkloads(serverPath, floorPath, driver, window, chosen, runs, display, detail) &&
            picturesOk;
    if (everything) {
        picturesOk = runWorkloads(serverPath, floorPath, drivers[0], {1024, 1024},
                                  {"frame", "frames"}, runs, display, detail) &&
                     picturesOk;
        const Driver &plain = drivers[0];
        const Memory m = measureMemory(serverPath, plain);
        const Memory f = measureFloorMemory(floorPath, plain, m.frames);
        const double growth = (std::max(m.peak, m.after) - m.warm) / 1024.0;
        printf("resident memory (llvmpipe), MB: at start, after the first frame, after %d frames,\n"
               "then over %d more (%.0f MB) peak and after, and the growth over those:\n",
               memoryWarmFrames, m.frames,
               m.frames * static_cast<double>(workloadText(makeWorkload("frame")).size()) / 1e6);
        for (const Memory *p : {&m, &f})
            printf("  %-6s %7.1f %7.1f %7.1f %7.1f %7.1f  growth %.2f\n",
                   p == &m ? "server" : "floor", p->start / 1024.0, p->first / 1024.0,
                   p->warm / 1024.0, p->peak / 1024.0, p->after / 1024.0,
                   (std::max(p->peak, p->after) - p->warm) / 1024.0);
        printf("  the server's growth %.2f MB (target < %.0f MB): %s\n"
               "  (the server on a third connection after two; the floor makes the same calls "
               "with no network, sampled alike)\n",
               growth, memoryTargetMB, verdict(growth < memoryTargetMB));

        std::vector<double> escape;
        const std::string streams[] = {workloadText(makeWorkload("frame")),
                                       workloadText(makeWorkload("small")),
                                       workloadText(makeWorkload("anim"))};
        for (int i = 0; i < escapeTrials; ++i)
            escape.push_back(escapeLatency(serverPath, plain, streams[i % 3], display));
        printf("\n");
        printLatencies("Escape while a client streams (pixel frames, small rectangles, full-canvas "
                       "frames)",
                       "presses", escape, escapeTargetMs);

        // Never an F. A software renderer takes each full-canvas rectangle at
        // once and fills it later, so only the server's bound on its backlog
        // keeps Escape answered; pixels and small rectangles wait as pending
        // writes, which must not keep the turn from its events either.
        std::string fullCanvas;
        for (int i = 0; i < floodLines; ++i)
            fullCanvas += floodLine;
        const struct {
            const char *what;
            std::string text;
        } floods[] = {{"full-canvas rectangles", fullCanvas},
                      {"pixels", workloadText(withoutPresents(makeWorkload("frame")))},
                      {"small rectangles", workloadText(withoutPresents(makeWorkload("small")))}};
        for (const auto &flood : floods) {
            std::vector<double> floodEscape;
            for (int i = 0; i < escapeTrials; ++i)
                floodEscape.push_back(escapeLatency(serverPath, plain, flood.text, display));
            printLatencies(
                (std::string("Escape while a client floods ") + flood.what + " with no F").c_str(),
                "presses", floodEscape, escapeTargetMs);
        }
    }

    leaveStage(stage);
    return picturesOk ? 0 : 1;
}
