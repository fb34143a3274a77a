#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#ifndef MOVRA_BINARY
#error "MOVRA_BINARY must name the movra executable"
#endif
#ifndef MOVRA_LSAN_SUPPRESSIONS
#error "MOVRA_LSAN_SUPPRESSIONS must name the leak suppressions file"
#endif
#ifndef MOVRA_LSAN_CLIENT_SUPPRESSIONS
#error "MOVRA_LSAN_CLIENT_SUPPRESSIONS must name the leak suppressions file for a client held at exit"
#endif

namespace {

using Clock = std::chrono::steady_clock;

const int xvfbStartTimeoutMs = 10000;
const int xvfbStopTimeoutMs = 3000;
const int pollStepMs = 10; // granularity of every polling wait

Clock::time_point deadlineAfter(int ms)
{
    return Clock::now() + std::chrono::milliseconds(ms);
}

int msLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string errnoText(const char *what)
{
    return std::string(what) + ": " + strerror(errno);
}

bool bringLoopbackUp(std::string &error)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoText("socket");
        return false;
    }
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok)
        error = errnoText("bringing lo up");
    close(fd);
    return ok;
}

// Gives fd exactly the number `target` in a forked child, without close-on-exec.
void placeFd(int fd, int target)
{
    if (fd == target)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, target);
}

// The child of a fork: dies with the test, so nothing is left running.
void becomeChild()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGPIPE, SIG_DFL);
}

std::vector<char *> cStrings(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (std::string &s : strings)
        out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

} // namespace

std::string leakOptions(bool clientAtExit)
{
    // use_tls=0: scanning dynamic thread-local storage at exit now and then
    // crashes LeakSanitizer on the block of Mesa's driver, which SDL has
    // unloaded by then. What only thread-local storage holds (the dynamic
    // loader's records) is suppressed instead. libc's record of a failed
    // dlopen lives there too, and its stack stops in libc, which is named
    // only where libc's symbols are installed: libX11 dlopens libXcursor, so
    // the tests install libxcursor1 (deps.txt) and that dlopen does not fail.
    return std::string("LSAN_OPTIONS=use_tls=0:print_suppressions=0:suppressions=") +
           (clientAtExit ? MOVRA_LSAN_CLIENT_SUPPRESSIONS : MOVRA_LSAN_SUPPRESSIONS);
}

namespace {

std::vector<std::string> childEnvironment(const std::vector<std::string> &changes)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    auto apply = [&env](const std::string &change) {
        std::string name = change.substr(0, change.find('='));
        for (size_t i = 0; i < env.size(); ++i) {
            if (env[i].compare(0, name.size() + 1, name + "=") == 0) {
                env.erase(env.begin() + static_cast<long>(i));
                break;
            }
        }
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    };
    // Platform libraries leak at exit under LeakSanitizer; the program's
    // own leaks are still reported. Halting on the first sanitizer report
    // makes every report change the exit status the tests check. A test may
    // preload a stand-in driver (LD_PRELOAD) ahead of the sanitizer runtime:
    // the stand-in is not instrumented and allocates nothing, so the order
    // does not matter.
    apply(leakOptions(false));
    apply("ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:verify_asan_link_order=0");
    apply("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1");
    for (const std::string &change : changes)
        apply(change);
    return env;
}

int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Reads what is available on the program's pipes, waiting at most timeoutMs
// for something to arrive. Standard error is only collected.
void pumpOutput(Server &server, int timeoutMs)
{
    pollfd fds[2] = {{server.out, POLLIN, 0}, {server.err, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0)
        return;
    char chunk[4096];
    if (server.out >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t n = read(server.out, chunk, sizeof chunk);
        if (n > 0) {
            server.pending.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(server.out);
            server.out = -1;
            server.outClosed = true;
        }
    }
    if (server.err >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t n = read(server.err, chunk, sizeof chunk);
        if (n > 0) {
            server.errors.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(server.err);
            server.err = -1;
        }
    }
}

bool takeLine(Server &server, std::string &line)
{
    size_t end = server.pending.find('\n');
    if (end == std::string::npos)
        return false;
    line = server.pending.substr(0, end);
    server.pending.erase(0, end + 1);
    return true;
}

int ignoreError(Display *, XErrorEvent *)
{
    return 0;
}

bool findTitled(Display *display, Window parent, const char *title, Window &found)
{
    Window root, parentOfParent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOfParent, &children, &count))
        return false;
    bool ok = false;
    for (unsigned int i = 0; i < count && !ok; ++i) {
        char *name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            ok = strcmp(name, title) == 0;
            XFree(name);
        }
        if (ok) {
            XWindowAttributes attributes;
            ok = XGetWindowAttributes(display, children[i], &attributes) &&
                 attributes.map_state == IsViewable;
            if (ok)
                found = children[i];
        } else {
            ok = findTitled(display, children[i], title, found);
        }
    }
    if (children)
        XFree(children);
    return ok;
}

int lowestBit(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

// ---- processes -------------------------------------------------------------

bool enterPrivateNetwork(std::string &error)
{
    if (unshare(CLONE_NEWNET) != 0) {
        int rootErrno = errno;
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            error = std::string("cannot make a private network namespace (") + strerror(rootErrno) +
                    ", and with a user namespace: " + strerror(errno) +
                    "): these tests need root or unprivileged user namespaces";
            return false;
        }
    }
    return bringLoopbackUp(error);
}

namespace {

// One attempt at starting Xvfb; its standard error goes to `log`.
bool tryStartXvfb(Xvfb &xvfb, int log, std::string &error)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = errnoText("pipe");
        return false;
    }
    const int displayFd = 3;
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(displayFd), "-noreset",
                                     "-nolisten", "tcp", "-screen", "0", "1280x1024x24"};
    std::vector<char *> argv = cStrings(args);
    pid_t pid = fork();
    if (pid < 0) {
        error = errnoText("fork");
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        becomeChild();
        placeFd(pipeFds[1], displayFd);
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(log >= 0 ? log : devNull, 2);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    xvfb.pid = pid;
    std::string number;
    Clock::time_point deadline = deadlineAfter(xvfbStartTimeoutMs);
    while (number.find('\n') == std::string::npos && msLeft(deadline) > 0) {
        pollfd fd = {pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, msLeft(deadline)) <= 0)
            break;
        char chunk[32];
        ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        number.append(chunk, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) {
        error = "Xvfb did not report a display number";
        stopXvfb(xvfb);
        return false;
    }
    xvfb.display = ":" + number.substr(0, number.find('\n'));
    return true;
}

} // namespace

bool startXvfb(Xvfb &xvfb, std::string &error)
{
    // Xvfb servers starting at the same moment can collide while compiling
    // their keymaps, and the loser exits; a later attempt succeeds.
    const int attempts = 5;
    char logName[] = "/tmp/movra-xvfb-XXXXXX";
    int log = mkostemp(logName, O_CLOEXEC);
    if (log >= 0)
        unlink(logName);
    bool started = false;
    for (int attempt = 0; attempt < attempts && !started; ++attempt) {
        if (log >= 0 && ftruncate(log, 0) == 0)
            lseek(log, 0, SEEK_SET);
        started = tryStartXvfb(xvfb, log, error);
        if (!started)
            sleepMs(pollStepMs * (attempt + 1) * 5);
    }
    if (!started && log >= 0) {
        char text[2048];
        ssize_t n = pread(log, text, sizeof text - 1, 0);
        error += " (is the xvfb package installed?); its last attempt said:\n" +
                 std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (log >= 0)
        close(log);
    return started;
}

void stopXvfb(Xvfb &xvfb)
{
    if (xvfb.pid <= 0)
        return;
    kill(xvfb.pid, SIGTERM);
    Clock::time_point deadline = deadlineAfter(xvfbStopTimeoutMs);
    int waitStatus;
    while (waitpid(xvfb.pid, &waitStatus, WNOHANG) == 0) {
        if (msLeft(deadline) == 0) {
            kill(xvfb.pid, SIGKILL);
            waitpid(xvfb.pid, &waitStatus, 0);
            break;
        }
        sleepMs(pollStepMs);
    }
    xvfb.pid = -1;
}

bool startProgram(const std::string &path, const std::vector<std::string> &args,
                  const std::vector<std::string> &env, Server &server, std::string &error)
{
    int outFds[2], errFds[2];
    if (pipe2(outFds, O_CLOEXEC) != 0) {
        error = errnoText("pipe");
        return false;
    }
    if (pipe2(errFds, O_CLOEXEC) != 0) {
        error = errnoText("pipe");
        close(outFds[0]);
        close(outFds[1]);
        return false;
    }
    std::vector<std::string> argStrings = {path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv = cStrings(argStrings);
    std::vector<std::string> envStrings = childEnvironment(env);
    std::vector<char *> envp = cStrings(envStrings);
    pid_t pid = fork();
    if (pid < 0) {
        error = errnoText("fork");
        for (int fd : {outFds[0], outFds[1], errFds[0], errFds[1]})
            close(fd);
        return false;
    }
    if (pid == 0) {
        becomeChild();
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outFds[1], 1);
        dup2(errFds[1], 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(outFds[1]);
    close(errFds[1]);
    server = Server();
    server.pid = pid;
    server.out = outFds[0];
    server.err = errFds[0];
    return true;
}

bool startServer(const std::vector<std::string> &args, const std::vector<std::string> &env,
                 Server &server, std::string &error)
{
    return startProgram(MOVRA_BINARY, args, env, server, error);
}

bool readLine(Server &server, int timeoutMs, std::string &line)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    for (;;) {
        if (takeLine(server, line))
            return true;
        if (server.outClosed || msLeft(deadline) == 0)
            return false;
        pumpOutput(server, msLeft(deadline));
    }
}

bool waitForLine(Server &server, const std::string &expected, int timeoutMs,
                 std::vector<std::string> *before)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    std::string line;
    while (readLine(server, msLeft(deadline), line)) {
        if (line == expected)
            return true;
        if (before)
            before->push_back(line);
    }
    return false;
}

bool readAllLines(Server &server, int timeoutMs, std::vector<std::string> &lines)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    std::string line;
    while (readLine(server, msLeft(deadline), line))
        lines.push_back(line);
    if (!server.pending.empty() && server.outClosed) {
        lines.push_back(server.pending); // a last line without its line feed
        server.pending.clear();
    }
    return server.outClosed;
}

bool waitForExit(Server &server, int timeoutMs, int &status)
{
    if (server.pid <= 0)
        return false;
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    while (!server.exited) {
        int waitStatus;
        pid_t done = waitpid(server.pid, &waitStatus, WNOHANG);
        if (done == server.pid) {
            server.exited = true;
            server.status = statusOf(waitStatus);
            break;
        }
        if (done < 0 || msLeft(deadline) == 0)
            return false;
        // Keep the pipes drained so the program never blocks writing.
        if (server.out >= 0 || server.err >= 0)
            pumpOutput(server, pollStepMs);
        else
            sleepMs(pollStepMs);
    }
    status = server.status;
    return true;
}

bool serverRunning(Server &server)
{
    if (server.pid <= 0 || server.exited)
        return false;
    int waitStatus;
    if (waitpid(server.pid, &waitStatus, WNOHANG) == server.pid) {
        server.exited = true;
        server.status = statusOf(waitStatus);
        return false;
    }
    return true;
}

void stopServer(Server &server)
{
    if (server.pid > 0 && !server.exited) {
        kill(server.pid, SIGKILL);
        int waitStatus;
        if (waitpid(server.pid, &waitStatus, 0) == server.pid) {
            server.exited = true;
            server.status = statusOf(waitStatus);
        }
    }
    // Collect what is left of standard error for the failure report; the
    // pipes end with the program, so this takes no time.
    Clock::time_point deadline = deadlineAfter(xvfbStopTimeoutMs);
    while ((server.out >= 0 || server.err >= 0) && msLeft(deadline) > 0)
        pumpOutput(server, msLeft(deadline));
    for (int *fd : {&server.out, &server.err}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// ---- clients ---------------------------------------------------------------

int connectClient(int timeoutMs)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(movraPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        close(fd);
        if (msLeft(deadline) == 0)
            return -1;
        sleepMs(pollStepMs);
    }
}

bool sendAll(int fd, const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void closeClient(int fd)
{
    if (fd >= 0)
        close(fd);
}

void resetClient(int fd)
{
    if (fd < 0)
        return;
    linger abortive = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(fd);
}

bool syncServer(Server &server, int fd, int timeoutMs, std::vector<std::string> *before)
{
    std::string token = "sync-" + std::to_string(++server.syncs);
    if (!sendAll(fd, token + "\n"))
        return false;
    return waitForLine(server, "Ignoring Unknown Command: \"" + token + "\"", timeoutMs, before);
}

// ---- X -----------------------------------------------------------------------

bool openDisplay(const std::string &name, _XDisplay *&display, std::string &error)
{
    XSetErrorHandler(ignoreError);
    display = XOpenDisplay(name.c_str());
    if (!display) {
        error = "cannot open display " + name;
        return false;
    }
    return true;
}

void closeDisplay(_XDisplay *&display)
{
    if (display)
        XCloseDisplay(display);
    display = nullptr;
}

bool findWindow(_XDisplay *display, const char *title, int timeoutMs, XWindowId &window)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    for (;;) {
        Window found = 0;
        if (findTitled(display, DefaultRootWindow(display), title, found)) {
            window = found;
            return true;
        }
        if (msLeft(deadline) == 0)
            return false;
        sleepMs(pollStepMs * 5);
    }
}

bool windowSize(_XDisplay *display, XWindowId window, int &width, int &height)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

bool readWindow(_XDisplay *display, XWindowId window, Image &image)
{
    int width, height;
    if (!windowSize(display, window, width, height))
        return false;
    XImage *x = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!x)
        return false;
    const int redShift = lowestBit(x->red_mask), greenShift = lowestBit(x->green_mask),
              blueShift = lowestBit(x->blue_mask);
    const unsigned long redMax = x->red_mask >> redShift, greenMax = x->green_mask >> greenShift,
                        blueMax = x->blue_mask >> blueShift;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x0 = 0; x0 < width; ++x0) {
            unsigned long p = XGetPixel(x, x0, y);
            // Scaled to 8 bits a channel, whatever the visual's depth.
            uint32_t r = static_cast<uint32_t>(((p & x->red_mask) >> redShift) * 255 / redMax);
            uint32_t g = static_cast<uint32_t>(((p & x->green_mask) >> greenShift) * 255 / greenMax);
            uint32_t b = static_cast<uint32_t>(((p & x->blue_mask) >> blueShift) * 255 / blueMax);
            image.pixels[static_cast<size_t>(y) * width + x0] = r << 16 | g << 8 | b;
        }
    }
    XDestroyImage(x);
    return true;
}

namespace {

// The canvas pixels [first, last] a fill covers on one axis, clipped;
// empty when first > last.
void coveredRange(int from, int to, int &first, int &last)
{
    if (from <= to) {
        first = from;
        last = to;
    } else {
        first = to + 1;
        last = from - 1;
    }
    first = std::max(first, 0);
    last = std::min(last, canvasSize - 1);
}

uint32_t clampedColour(int r, int g, int b)
{
    auto c = [](int v) { return static_cast<uint32_t>(std::min(std::max(v, 0), 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

} // namespace

Image expectedPicture(const std::vector<Fill> &fills, int width, int height)
{
    std::vector<uint32_t> canvas(static_cast<size_t>(canvasSize) * canvasSize, 0);
    for (const Fill &f : fills) {
        int x0, x1, y0, y1;
        coveredRange(f.x1, f.x2, x0, x1);
        coveredRange(f.y1, f.y2, y0, y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                canvas[static_cast<size_t>(y) * canvasSize + x] = clampedColour(f.r, f.g, f.b);
    }
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height);
    for (int sy = 0; sy < height; ++sy) {
        // (sy + 0.5) * canvasSize / height, in integers.
        int cy = (2 * sy + 1) * canvasSize / (2 * height);
        for (int sx = 0; sx < width; ++sx) {
            int cx = (2 * sx + 1) * canvasSize / (2 * width);
            image.pixels[static_cast<size_t>(sy) * width + sx] =
                canvas[static_cast<size_t>(cy) * canvasSize + cx];
        }
    }
    return image;
}

size_t compareImages(const Image &got, const Image &want, std::string &description)
{
    description.clear();
    if (got.width != want.width || got.height != want.height) {
        description = "size " + std::to_string(got.width) + "x" + std::to_string(got.height) +
                      ", expected " + std::to_string(want.width) + "x" + std::to_string(want.height);
        return static_cast<size_t>(-1);
    }
    size_t differing = 0;
    const int shown = 5;
    char text[96];
    for (int y = 0; y < got.height; ++y) {
        for (int x = 0; x < got.width; ++x) {
            if (got.at(x, y) == want.at(x, y))
                continue;
            if (differing++ < shown) {
                snprintf(text, sizeof text, "(%d,%d) is %06x, expected %06x; ", x, y, got.at(x, y),
                         want.at(x, y));
                description += text;
            }
        }
    }
    if (differing)
        description = std::to_string(differing) + " pixels differ: " + description;
    return differing;
}

// The close button's message, queued on the display connection unsent.
static bool queueCloseRequest(_XDisplay *display, XWindowId window);

bool pressKeys(_XDisplay *display, XWindowId window, const std::vector<std::string> &keys)
{
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
        return false;
    std::vector<KeyCode> codes; // 0 for the close button
    for (const std::string &key : keys) {
        KeySym sym = key == closeInput ? NoSymbol : XStringToKeysym(key.c_str());
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (!code && key != closeInput)
            return false;
        codes.push_back(code);
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    for (KeyCode code : codes) {
        if (code)
            XTestFakeKeyEvent(display, code, True, CurrentTime);
        else if (!queueCloseRequest(display, window))
            return false;
    }
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        if (*code)
            XTestFakeKeyEvent(display, *code, False, CurrentTime);
    }
    XSync(display, False);
    return true;
}

bool sendCloseRequest(_XDisplay *display, XWindowId window)
{
    bool queued = queueCloseRequest(display, window);
    XSync(display, False);
    return queued;
}

static bool queueCloseRequest(_XDisplay *display, XWindowId window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    return XSendEvent(display, window, False, NoEventMask, &event) != 0;
}

bool coverAndUncover(_XDisplay *display, XWindowId window)
{
    int width, height, x, y;
    Window child;
    Window root = DefaultRootWindow(display);
    if (!windowSize(display, window, width, height) ||
        !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
        return false;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    Window cover = XCreateWindow(display, root, x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);
    XDestroyWindow(display, cover);
    XSync(display, False);
    return true;
}

// ---- the fixture -------------------------------------------------------------

void ServerTest::SetUp()
{
    std::string error;
    ASSERT_TRUE(enterPrivateNetwork(error)) << error;
    ASSERT_TRUE(startXvfb(xvfb, error)) << error;
    ASSERT_TRUE(openDisplay(xvfb.display, display, error)) << error;
}

void ServerTest::TearDown()
{
    for (int fd : clients)
        closeClient(fd);
    clients.clear();
    stopServer(server);
    if (HasFailure() && !server.errors.empty())
        std::cerr << "movra's standard error:\n" << server.errors << "\n";
    closeDisplay(display);
    stopXvfb(xvfb);
}

bool ServerTest::start(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    std::vector<std::string> allEnv = {"DISPLAY=" + xvfb.display};
    allEnv.insert(allEnv.end(), env.begin(), env.end());
    std::string error;
    if (!startServer(args, allEnv, server, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    if (!findWindow(display, movraTitle, startTimeoutMs, window)) {
        ADD_FAILURE() << "no viewable window titled \"" << movraTitle << "\"";
        return false;
    }
    int width, height;
    if (!windowSize(display, window, width, height)) {
        ADD_FAILURE() << "window vanished";
        return false;
    }
    Image black;
    black.width = width;
    black.height = height;
    black.pixels.assign(static_cast<size_t>(width) * height, 0);
    ::testing::AssertionResult first = waitForImage(black, startTimeoutMs);
    if (!first) {
        ADD_FAILURE() << "the first frame is not black: " << first.message();
        return false;
    }
    return true;
}

int ServerTest::connect()
{
    int fd = connectClient(lineTimeoutMs);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to 127.0.0.1:" << movraPort;
        return -1;
    }
    clients.push_back(fd);
    if (!waitForLine(server, "Connection Established.", lineTimeoutMs)) {
        ADD_FAILURE() << "no \"Connection Established.\" report";
        return -1;
    }
    return fd;
}

::testing::AssertionResult ServerTest::waitForImage(const Image &want, int timeoutMs)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    std::string description = "window unreadable";
    for (;;) {
        Image got;
        if (readWindow(display, window, got) && compareImages(got, want, description) == 0)
            return ::testing::AssertionSuccess();
        if (msLeft(deadline) == 0)
            return ::testing::AssertionFailure() << description;
        sleepMs(pollStepMs * 2);
    }
}

::testing::AssertionResult ServerTest::keepsImage(const Image &want, int forMs)
{
    Clock::time_point deadline = deadlineAfter(forMs);
    std::string description;
    do {
        Image got;
        if (!readWindow(display, window, got))
            return ::testing::AssertionFailure() << "window unreadable";
        if (compareImages(got, want, description) != 0)
            return ::testing::AssertionFailure() << description;
        sleepMs(pollStepMs * 5);
    } while (msLeft(deadline) > 0);
    return ::testing::AssertionSuccess();
}
