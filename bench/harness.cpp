// The benchmark: starts the server under a private Xvfb, streams each
// workload to it and, in turn, runs the rendering floor on the same
// workload; then measures resident memory over a long stream and how soon
// Escape ends the server while a client streams.
//   movra_bench SERVER FLOOR [RUNS [WORKLOAD...]]
// Naming workloads runs only those, without the memory and Escape checks.
// Exit status 0 when every run completed and the frame check passed; the
// times are reported, never judged here.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include "stream.h"
#include "workload.h"

namespace {

const char serverTitle[] = "Drevik Movra GUI";
const char establishedReport[] = "Connection Established.";
const char closedReport[] = "Error Reading from Socket - Connection Closed.";
const double startTimeout = 20.0;     // server or Xvfb start-up, seconds
const double workloadTimeout = 300.0; // one workload on a slow machine, seconds
const double exitTimeout = 10.0;      // a stopped server to end, seconds
const size_t memoryStreamBytes = 100u << 20;
// The GL driver's heap grows over the first frames of a quarter of a million
// quads and then levels off (the floor program shows the same): warm it up
// before measuring what the server holds on to.
const int memoryWarmFrames = 25;
const double memorySampleInterval = 0.05; // seconds
const int escapeTrials = 6;
const double escapeLead = 0.3;                // streaming before the key press, seconds
const size_t escapeStreamLimit = 2000u << 20; // the streaming client stops by itself
const double frameTarget = 1.3, otherTarget = 1.1;
const double memoryTargetMB = 2.0, escapeTargetMs = 150.0;

struct Process {
    pid_t pid = -1;
    int out = -1; // its standard output
    std::string pending;
    bool ended = false; // its output has closed
};

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "movra_bench: %s\n", what);
    exit(1);
}

// Ports are per network namespace: a private one keeps port 3124 free of
// whatever else runs on the machine. Needs root; otherwise the shared
// namespace is used and the port must be free.
void isolateNetwork()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
        fprintf(stderr, "movra_bench: not root, using the shared network; port %d must be free\n",
                serverPort);
        return;
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request = {};
    strcpy(request.ifr_name, "lo");
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &request) != 0)
        fail("cannot read loopback flags");
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(s, SIOCSIFFLAGS, &request) != 0)
        fail("cannot bring loopback up");
    close(s);
}

// Starts argv[0] with its standard output on a pipe (and, when extraFd is
// given, that pipe's write end also on fd extraFd instead).
Process spawn(const std::vector<std::string> &args, bool quiet, int extraFd = -1)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe");
    Process p;
    p.pid = fork();
    if (p.pid < 0)
        fail("fork");
    if (p.pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (extraFd >= 0) {
            dup2(fds[1], extraFd);
            dup2(null, 1);
        } else {
            dup2(fds[1], 1);
        }
        if (quiet)
            dup2(null, 2);
        close(fds[0]);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    p.out = fds[0];
    return p;
}

// Reads one line (without its LF) within timeout seconds.
bool readLine(Process &p, std::string &line, double timeout)
{
    const double deadline = monotonicSeconds() + timeout;
    for (;;) {
        size_t end = p.pending.find('\n');
        if (end != std::string::npos) {
            line = p.pending.substr(0, end);
            p.pending.erase(0, end + 1);
            return true;
        }
        double left = deadline - monotonicSeconds();
        if (left <= 0)
            return false;
        pollfd f = {p.out, POLLIN, 0};
        if (poll(&f, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = read(p.out, chunk, sizeof chunk);
        if (n <= 0) {
            p.ended = true;
            return false;
        }
        p.pending.append(chunk, static_cast<size_t>(n));
    }
}

// Waits up to timeout seconds for p to end; returns its wait status, or -1.
int waitFor(Process &p, double timeout)
{
    const double deadline = monotonicSeconds() + timeout;
    int status = 0;
    while (waitpid(p.pid, &status, WNOHANG) == 0) {
        if (monotonicSeconds() > deadline)
            return -1;
        usleep(200);
    }
    close(p.out);
    p.pid = -1;
    return status;
}

void stop(Process &p)
{
    if (p.pid < 0)
        return;
    kill(p.pid, SIGTERM);
    if (waitFor(p, exitTimeout) == -1) {
        kill(p.pid, SIGKILL);
        waitFor(p, exitTimeout);
    }
}

Process startXvfb()
{
    const int displayFd = 9;
    Process x = spawn({"Xvfb", "-displayfd", std::to_string(displayFd), "-noreset", "-nolisten",
                       "tcp", "-screen", "0", "1024x768x24"},
                      true, displayFd);
    std::string number;
    if (!readLine(x, number, startTimeout) || number.empty())
        fail("Xvfb did not start");
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return x;
}

Window findWindow(Display *display, Window window, const char *title)
{
    char *name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        bool match = strcmp(name, title) == 0;
        XFree(name);
        if (match)
            return window;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i)
            found = findWindow(display, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

Window serverWindow(Display *display)
{
    Window w = findWindow(display, DefaultRootWindow(display), serverTitle);
    if (!w)
        fail("the server's window is not there");
    return w;
}

// Compares what the window shows with frame's colours; returns the number of
// canvas pixels that differ.
long checkFrame(Display *display)
{
    XImage *image = XGetImage(display, serverWindow(display), 0, 0, canvasSize, canvasSize,
                              AllPlanes, ZPixmap);
    if (!image)
        fail("cannot read the window back");
    long wrong = 0;
    for (int y = 0; y < canvasSize; ++y)
        for (int x = 0; x < canvasSize; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            uint32_t seen = static_cast<uint32_t>(((p & image->red_mask) >> 16 & 0xff) << 16 |
                                                  ((p & image->green_mask) >> 8 & 0xff) << 8 |
                                                  (p & image->blue_mask & 0xff));
            if (seen != frameColour(x, y) && ++wrong <= 5)
                fprintf(stderr, "pixel (%d, %d) shows %06x, expected %06x\n", x, y, seen,
                        frameColour(x, y));
        }
    XDestroyImage(image);
    return wrong;
}

// The server, started and with the benchmark's client connected to it.
struct Session {
    Process server;
    int client = -1;
};

Session startSession(const std::string &serverPath)
{
    Session s;
    s.server = spawn({serverPath}, false);
    s.client = connectToServer(startTimeout);
    if (s.client < 0)
        fail("cannot connect to the server");
    // Accepted only once start-up is over, so timing starts with a ready server.
    std::string line;
    if (!readLine(s.server, line, startTimeout) || line != establishedReport)
        fail(("server did not accept: " + line).c_str());
    return s;
}

// Waits for the report of the closed connection; any other report fails the
// benchmark. Returns the time it was read.
double awaitClosed(Process &server, double timeout)
{
    std::string line;
    if (!readLine(server, line, timeout))
        fail("the server never reported the closed connection");
    if (line != closedReport)
        fail(("unexpected report: " + line).c_str());
    return monotonicSeconds();
}

// Seconds from the first byte sent to the report of the closed connection.
double timeServer(const std::string &serverPath, const std::string &text, Display *display,
                  long *wrongPixels)
{
    Session s = startSession(serverPath);
    double start = 0;
    std::thread sender([&] {
        start = monotonicSeconds();
        sendAll(s.client, text.data(), text.size());
        close(s.client);
    });
    double end = awaitClosed(s.server, workloadTimeout);
    sender.join();
    if (wrongPixels)
        *wrongPixels = checkFrame(display);
    stop(s.server);
    return end - start;
}

struct FloorRun {
    double seconds;
    long before, first, after; // resident memory, kB
};

FloorRun timeFloor(const std::string &floorPath, const std::string &workload, int repeat = 1)
{
    Process floor = spawn({floorPath, workload, std::to_string(repeat)}, false);
    std::string line;
    FloorRun run;
    if (!readLine(floor, line, workloadTimeout) ||
        sscanf(line.c_str(), "seconds %lf before %ld first %ld after %ld", &run.seconds,
               &run.before, &run.first, &run.after) != 4)
        fail(("the floor program failed: " + line).c_str());
    if (waitFor(floor, exitTimeout) != 0)
        fail("the floor program did not end cleanly");
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Memory {
    long start, warm, peak, after; // kB
    int frames;                    // streamed after the first
};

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
    awaitClosed(s.server, workloadTimeout);
    s.client = connectToServer(startTimeout);
    std::string line;
    if (s.client < 0 || !readLine(s.server, line, startTimeout) || line != establishedReport)
        fail("the server did not accept a second client");
    m.warm = m.peak = residentKB(s.server.pid);
    m.frames = static_cast<int>((memoryStreamBytes + frame.size() - 1) / frame.size());
    std::thread sender([&] {
        for (int i = 0; i < m.frames; ++i)
            if (!sendAll(s.client, frame.data(), frame.size()))
                break;
        close(s.client);
    });
    const double deadline = monotonicSeconds() + workloadTimeout;
    for (;;) {
        m.peak = std::max(m.peak, residentKB(s.server.pid));
        if (readLine(s.server, line, memorySampleInterval))
            break;
        if (s.server.ended || monotonicSeconds() > deadline)
            fail("the server never reported the end of the long stream");
    }
    m.after = residentKB(s.server.pid);
    sender.join();
    if (line != closedReport)
        fail(("unexpected report: " + line).c_str());
    stop(s.server);
    return m;
}

// Milliseconds from an XTest Escape press to the end of a server that a
// client is streaming text to.
double escapeLatency(const std::string &serverPath, const std::string &text, Display *display)
{
    Session s = startSession(serverPath);
    std::thread sender([&] {
        for (size_t sent = 0; sent < escapeStreamLimit; sent += text.size())
            if (!sendAll(s.client, text.data(), text.size()))
                break;
        close(s.client);
    });
    usleep(static_cast<useconds_t>(escapeLead * 1e6));
    Window w = serverWindow(display);
    XSetInputFocus(display, w, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    const double start = monotonicSeconds();
    XTestFakeKeyEvent(display, escape, True, CurrentTime);
    XTestFakeKeyEvent(display, escape, False, CurrentTime);
    XFlush(display);
    int status = waitFor(s.server, exitTimeout);
    const double ms = (monotonicSeconds() - start) * 1000;
    sender.join();
    if (status == -1) {
        stop(s.server);
        fail("Escape did not end the server");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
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
            fail(("unknown workload " + name).c_str());
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    isolateNetwork();
    Process xvfb = startXvfb();
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        fail("cannot open the X display");
    int event, error, major, minor;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        fail("no XTest extension");

    printf("%d runs each, server and floor in turn; times are medians\n\n", runs);
    printf("%-6s %9s %7s %9s %9s %11s %6s %6s %13s %6s\n", "", "commands", "MB", "server s",
           "floor s", "commands/s", "MB/s", "ratio", "ratio range", "target");
    bool frameOk = true;
    for (const std::string &name : chosen) {
        const std::vector<Op> ops = makeWorkload(name);
        const std::string text = workloadText(ops);
        std::vector<double> server, floor, ratio;
        for (int i = 0; i < runs; ++i) {
            long wrong = 0;
            // Alternate which goes first, so a drift in the machine's speed
            // falls on both alike.
            FloorRun f = {};
            if (i % 2)
                f = timeFloor(floorPath, name);
            double s = timeServer(serverPath, text, display, name == "frame" ? &wrong : nullptr);
            if (i % 2 == 0)
                f = timeFloor(floorPath, name);
            if (wrong) {
                fprintf(stderr, "frame: %ld canvas pixels wrong on screen\n", wrong);
                frameOk = false;
            }
            if (detail)
                fprintf(stderr, "%s run %d: server %.4f s, floor %.4f s\n", name.c_str(), i, s,
                        f.seconds);
            server.push_back(s);
            floor.push_back(f.seconds);
            ratio.push_back(s / f.seconds);
        }
        const double s = median(server), f = median(floor), r = median(ratio);
        const double mb = text.size() / 1e6;
        const double target = name == "frame" ? frameTarget : otherTarget;
        const auto range = std::minmax_element(ratio.begin(), ratio.end());
        printf("%-6s %9zu %7.2f %9.4f %9.4f %11.0f %6.1f %6.3f %6.3f-%-6.3f %6.2f  %s\n",
               name.c_str(), ops.size(), mb, s, f, ops.size() / s, mb / s, r, *range.first,
               *range.second, target, verdict(r <= target));
    }
    if (std::find(chosen.begin(), chosen.end(), "frame") != chosen.end())
        printf("\nframe: every canvas pixel on screen has its colour after each run: %s\n",
               frameOk ? "yes" : "NO");
    if (everything) {
        const Memory m = measureMemory(serverPath);
        const FloorRun f = timeFloor(floorPath, "frame", 1 + m.frames);
        const double growth = (std::max(m.peak, m.after) - m.warm) / 1024.0;
        const double floorGrowth = (f.after - f.first) / 1024.0;
        printf("\nresident memory of the server: %.1f MB at start, %.1f MB after %d frames;\n"
               "  then over %d more frames (%.0f MB) on a second connection: %.1f MB peak, "
               "%.1f MB after;\n"
               "  growth %.2f MB (target < %.0f MB): %s\n"
               "  (the floor program, making the same calls with no network: %.1f MB at "
               "start, %.1f MB after one frame, %+.2f MB over the next %d)\n",
               m.start / 1024.0, m.warm / 1024.0, memoryWarmFrames, m.frames,
               m.frames * static_cast<double>(workloadText(makeWorkload("frame")).size()) / 1e6,
               m.peak / 1024.0, m.after / 1024.0, growth, memoryTargetMB,
               verdict(growth < memoryTargetMB), f.before / 1024.0, f.first / 1024.0,
               floorGrowth, m.frames);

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
    }

    XCloseDisplay(display);
    stop(xvfb);
    return frameOk ? 0 : 1;
}
