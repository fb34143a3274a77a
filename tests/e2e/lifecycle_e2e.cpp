// The command line, start-up failures and the ways the program ends.
#include "harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>
#include <tuple>

#include "reports.h"
#include "standin.h"

namespace {

struct SizeCase {
    const char *name;
    std::vector<std::string> args;
    std::string report; // the line before the first connection; "" for none
    int width, height;  // 0 for the screen's
};

const SizeCase sizeCases[] = {
    {"NoArguments", {}, "", 512, 512},
    {"Decimal", {"640", "480"}, "Setting Display Resolution to 640 x 480", 640, 480},
    {"Hexadecimal", {"0x280", "0x1e0"}, "Setting Display Resolution to 640 x 480", 640, 480},
    {"Octal", {"010", "010"}, "Setting Display Resolution to 8 x 8", 8, 8},
    {"WordKeepsDefault", {"wide", "480"}, "Setting Display Resolution to 512 x 480", 512, 480},
    {"OneArgumentIgnored", {"640"}, "", 512, 512},
    {"ThreeArgumentsIgnored", {"640", "480", "32"}, "", 512, 512},
    {"ZeroIsTheScreensSize", {"0", "0"}, "Setting Display Resolution to 0 x 0", 0, 0},
    {"WordsKeepDefault", {"abc", "def"}, "Setting Display Resolution to 512 x 512", 512, 512},
    {"NumbersBeforeWords", {"12abc", "0x20z"}, "Setting Display Resolution to 12 x 32", 12, 32},
    // Two arguments are a size, whatever they are.
    {"HelpAndANumberAreASize",
     {"--help", "480"},
     "Setting Display Resolution to 512 x 480",
     512,
     480},
    {"OneUnknownOptionIgnored", {"--bogus"}, "", 512, 512},
};

void PrintTo(const SizeCase &c, std::ostream *out) { *out << c.name; }

class WindowSize : public ServerTest, public ::testing::WithParamInterface<SizeCase> {};

// The canvas is stretched over the whole window, whatever its size: its
// top-left quarter fills the window's top-left quarter.
TEST_P(WindowSize, FromArguments)
{
    const SizeCase &c = GetParam();
    ASSERT_TRUE(start(c.args));
    int width = 0, height = 0, screenWidth = 0, screenHeight = 0;
    ASSERT_TRUE(windowSize(display, window, width, height));
    ASSERT_TRUE(windowSize(display, DefaultRootWindow(display), screenWidth, screenHeight));
    EXPECT_EQ(width, c.width ? c.width : screenWidth);
    EXPECT_EQ(height, c.height ? c.height : screenHeight);

    // The window is up, so start-up has reported all it will.
    std::vector<std::string> before;
    int fd = connect(&before);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(before,
              c.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.report});

    ASSERT_TRUE(sendAll(fd, "C\nR 0 0 255 255 255 255 255\nF\n"));
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
    EXPECT_TRUE(waitForImage(expectedPicture({{0, 0, 255, 255, 255, 255, 255}}, width, height)));
}

INSTANTIATE_TEST_SUITE_P(Arguments, WindowSize, ::testing::ValuesIn(sizeCases), CaseName());

struct FailureCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool holdPort; // another socket listens on the port first
    // The report, line by line; a line given ending in a space is the start
    // of one that goes on (with SDL's error text, or a driver's name).
    std::vector<std::string> lines;
    std::vector<std::string> lastLineHas; // further words of the last line
    int status;
};

const std::string videoFailed = "Unable to initialize SDL Graphics subsystem.";
const std::string noScreen = "Unable to create desired screen: ";

// A size no X window can have is refused before SDL is asked; one that SDL
// refuses itself keeps SDL's words.
std::vector<std::string> tooLargeLines(const std::string &width, const std::string &height)
{
    return {"Setting Display Resolution to " + width + " x " + height,
            noScreen + width + " x " + height + " is larger than a window can be, 32767 x 32767"};
}

const FailureCase failureCases[] = {
    {"PortHeld", {}, {}, true, {"SDLNet_TCP_Open Failure: "}, {}, 2},
    {"NoOpenGL", {}, {"SDL_VIDEODRIVER=dummy"}, false, {noScreen}, {}, 3},
    {"NoDisplay",
     {},
     {"SDL_VIDEODRIVER=x11", "DISPLAY"},
     false,
     {videoFailed, "SDL_Init: "},
     {},
     1},
    // With no display and no driver chosen, SDL would fall back on one
    // that shows no window (SDL 1.2's caca, on the terminal; SDL 2's
    // offscreen). The program ends before it listens: the port held makes
    // no difference. SDL_FBDEV keeps SDL 1.2's framebuffer console out of
    // it on a machine that has one.
    {"NoDisplayNoDriverChosen",
     {},
     {"DISPLAY", "SDL_VIDEODRIVER", "SDL_FBDEV=/nonexistent", "TERM=dumb"},
     true,
     {videoFailed, "SDL_Init: the "},
     {" video driver shows no window", "DISPLAY", "./run.sh", "SDL_VIDEODRIVER"},
     1},
    // As from cron or a service: with no terminal named, SDL 1.2's caca
    // ends the process that starts it (ncurses exits), so it is only tried.
    {"NoDisplayNoDriverChosenNoTerminal",
     {},
     {"DISPLAY", "SDL_VIDEODRIVER", "SDL_FBDEV=/nonexistent", "TERM"},
     true,
     {videoFailed, "SDL_Init: the "},
     {" video driver", "shows no window", "DISPLAY", "./run.sh", "SDL_VIDEODRIVER"},
     1},
    {"Size65536By65536", {"65536", "65536"}, {}, false, tooLargeLines("65536", "65536"), {}, 3},
    {"Width65536", {"65536", "2"}, {}, false, tooLargeLines("65536", "2"), {}, 3},
    {"Height65536", {"2", "65536"}, {}, false, tooLargeLines("2", "65536"), {}, 3},
    {"Height70000", {"2", "70000"}, {}, false, tooLargeLines("2", "70000"), {}, 3},
    {"Height32768", {"2", "32768"}, {}, false, tooLargeLines("2", "32768"), {}, 3},
    {"NegativeSdlRefuses",
     {"-1", "-1"},
     {},
     false,
     {"Setting Display Resolution to -1 x -1", noScreen},
     {},
     3},
    {"NegativeWidth",
     {"-5", "480"},
     {},
     false,
     {"Setting Display Resolution to -5 x 480", noScreen},
     {},
     3},
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

// Another socket listening on the port, or -1.
int holdPort()
{
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(protocol::port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (holder >= 0 && (bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
                        listen(holder, 1) != 0)) {
        close(holder);
        return -1;
    }
    return holder;
}

// Any window a program maps on the display from now on shows up as a
// MapNotify, which windowsMapped counts.
void watchMaps(Display *display)
{
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
}

int windowsMapped(Display *display)
{
    XSync(display, False);
    int mapped = 0;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        mapped += event.type == MapNotify;
    }
    return mapped;
}

class StartUpFailure : public ServerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartUpFailure, ReportsAndExits)
{
    const FailureCase &c = GetParam();
    int holder = -1;
    if (c.holdPort) {
        holder = holdPort();
        ASSERT_GE(holder, 0);
    }
    watchMaps(display);

    std::vector<std::string> env = {"DISPLAY=" + xvfb.display};
    env.insert(env.end(), c.env.begin(), c.env.end());
    std::string error;
    ASSERT_TRUE(startServer(c.args, env, server, error)) << error;
    std::vector<std::string> lines;
    ASSERT_TRUE(readAllLines(server, startTimeoutMs, lines));
    int status = -1;
    ASSERT_TRUE(waitForExit(server, startTimeoutMs, status));
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(lines.size(), c.lines.size()) << (lines.empty() ? "" : lines.back());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &want = c.lines[i];
        if (want.back() == ' ') {
            EXPECT_EQ(lines[i].compare(0, want.size(), want), 0) << lines[i];
            EXPECT_GT(lines[i].size(), want.size()) << lines[i];
        } else {
            EXPECT_EQ(lines[i], want);
        }
    }
    for (const std::string &word : c.lastLineHas)
        EXPECT_NE(lines.back().find(word), std::string::npos) << lines.back();

    EXPECT_EQ(windowsMapped(display), 0) << "a window was shown";
    if (holder >= 0)
        close(holder);
}

INSTANTIATE_TEST_SUITE_P(StartUp, StartUpFailure, ::testing::ValuesIn(failureCases), CaseName());

// A single --help, -h or --version prints and ends with status 0 before
// anything starts: with a display to open a window on and the port held by
// another socket, no window is shown, nothing is reported of the port, and
// standard error stays empty.
struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> words; // each somewhere on standard output
};

// The way to the manual page from the source tree, which --help names
// beside man movra: the page is installed only with the package or cmake
// --install.
const std::vector<std::string> helpWords = {
    "Usage: movra [WIDTH HEIGHT]", "3124", "status", "man movra", "man -l man/movra.1", "README"};

const UsageCase usageCases[] = {
    {"Help", {"--help"}, helpWords},
    {"ShortHelp", {"-h"}, helpWords},
    {"Version", {"--version"}, {"movra " MOVRA_VERSION "\n"}},
};

void PrintTo(const UsageCase &c, std::ostream *out) { *out << c.name; }

class Usage : public ServerTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, PrintsAndEndsBeforeStarting)
{
    const UsageCase &c = GetParam();
    const int holder = holdPort();
    ASSERT_GE(holder, 0);
    watchMaps(display);
    std::string error;
    ASSERT_TRUE(startServer(c.args, {"DISPLAY=" + xvfb.display}, server, error)) << error;
    std::vector<std::string> lines;
    ASSERT_TRUE(readAllLines(server, startTimeoutMs, lines));
    int status = -1;
    ASSERT_TRUE(waitForExit(server, startTimeoutMs, status));
    stopServer(server); // reads what is left of standard error
    close(holder);
    EXPECT_EQ(status, 0);
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    for (const std::string &word : c.words)
        EXPECT_NE(out.find(word), std::string::npos) << word << " not in:\n" << out;
    EXPECT_EQ(out.find("SDLNet"), std::string::npos) << out;
    EXPECT_EQ(server.errors, "");
    EXPECT_EQ(windowsMapped(display), 0) << "a window was shown";
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Usage, ::testing::ValuesIn(usageCases), CaseName());

enum class Ending { escape, closeButton };

const char *nameOf(Ending ending) { return ending == Ending::escape ? "Escape" : "CloseButton"; }

void PrintTo(Ending ending, std::ostream *out) { *out << nameOf(ending); }

class EndsCleanly : public ServerTest, public ::testing::WithParamInterface<Ending> {};

// With a client connected the loop waits for it, and still answers the
// window; without one it does not wait at all.
TEST_P(EndsCleanly, WithStatusZero)
{
    ASSERT_TRUE(start({}, {leakOptions(true)}));
    int fd = connectAndRun("R 1 1 5 5 255 0 0\n");
    ASSERT_GE(fd, 0);
    if (GetParam() == Ending::escape)
        ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
    else
        ASSERT_TRUE(sendCloseRequest(display, window));
    int status = -1;
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status));
    EXPECT_EQ(status, 0);
    std::vector<std::string> rest;
    readAllLines(server, lineTimeoutMs, rest);
    EXPECT_TRUE(rest.empty()) << rest[0];
}

INSTANTIATE_TEST_SUITE_P(Window, EndsCleanly,
                         ::testing::Values(Ending::escape, Ending::closeButton),
                         [](const ::testing::TestParamInfo<Ending> &info) {
                             return std::string(nameOf(info.param));
                         });

// Under a sanitizer build this also finds a socket or socket set lost with
// each client: none is connected at the end, so none may be left.
TEST_F(ServerTest, EndsAfterClientsLeave)
{
    ASSERT_TRUE(start());
    struct Leaving {
        std::string bytes;
        bool reset;
        std::string report;
    };
    // The reports' texts spelled out, as the README gives them: everywhere
    // else the tests take them from protocol.h.
    const Leaving leaving[] = {
        {"P 1 1 255 0 0\n", false, "Error Reading from Socket - Connection Closed."},
        {"Half", true, "Error Reading from Socket - Connection Closed."},
        {std::string(511, 'x'), false, "Error Reading from Socket - Command Too Long."},
    };
    for (const Leaving &l : leaving) {
        int fd = connect();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, l.bytes));
        clients.pop_back();
        if (l.reset)
            resetClient(fd);
        else
            closeClient(fd);
        ASSERT_TRUE(waitForLine(server, l.report, lineTimeoutMs));
    }
    ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
    int status = -1;
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status));
    EXPECT_EQ(status, 0);
}

// Every key press sets the running flag, so a key pressed after Escape or
// the close button, in the same burst of events, keeps the program running.
class KeyAfterEnding : public ServerTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(KeyAfterEnding, KeepsRunning)
{
    ASSERT_TRUE(start({}, {leakOptions(true)}));
    int fd = connect();
    ASSERT_GE(fd, 0);
    const std::string ending = GetParam() == Ending::escape ? "Escape" : closeInput;
    ASSERT_TRUE(pressKeys(display, window, {ending, "a"}));
    // With the client idle each pass ends within 100 ms, and the next one
    // drains the inputs; a program that took the ending ends well within this.
    int status = -1;
    EXPECT_FALSE(waitForExit(server, 600, status)) << "ended with status " << status;
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
    ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status));
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Window, KeyAfterEnding,
                         ::testing::Values(Ending::escape, Ending::closeButton),
                         [](const ::testing::TestParamInfo<Ending> &info) {
                             return std::string(nameOf(info.param));
                         });

// A client that never pauses keeps the reader supplied with bytes; the turn
// must still end, so Escape is answered while the stream goes on. The
// stream is far longer than the test, so the program can only have ended
// because it took the key.
TEST_F(ServerTest, EscapeAnsweredWhileAClientStreams)
{
    ASSERT_TRUE(start({}, {leakOptions(true)}));
    int fd = connect();
    ASSERT_GE(fd, 0);
    std::string frame;
    for (int y = 0; y < canvasSize; ++y)
        for (int x = 0; x < canvasSize; ++x)
            frame += "P " + std::to_string(x) + " " + std::to_string(y) + " 0 " +
                     std::to_string(x % 256) + " " + std::to_string(y % 256) + "\n";
    frame += "F\n";
    const int frames = 2000; // about 10 GB: minutes of streaming at the fastest
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; i < frames && sendAll(fd, frame); ++i)
            ++sent;
    });
    // Once a whole frame has been taken the reader is busy with the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sent < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(sent.load(), 2) << "the server does not read the stream";
    ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
    int status = -1;
    const bool ended = waitForExit(server, 30000, status);
    const int sentAtExit = sent;
    shutdown(fd, SHUT_RDWR); // ends the sender either way
    sender.join();
    ASSERT_TRUE(ended) << "Escape was not answered while the client streamed";
    EXPECT_EQ(status, 0);
    EXPECT_LT(sentAtExit, frames) << "the stream ended before the program did";
}

// A supervisor may start the program with a standard descriptor closed. The
// X connection must not take its place: reports written there would corrupt
// the X protocol stream, so drawing would be wrong and Escape would hang.
struct ClosedCase {
    const char *name;
    const char *redirections; // for the shell that starts the program
    std::vector<int> closed;
};

const ClosedCase closedCases[] = {
    {"Input", "0<&-", {0}},
    {"Output", "1>&-", {1}},
    {"Error", "2>&-", {2}},
    {"All", "0<&- 1>&- 2>&-", {0, 1, 2}},
};

void PrintTo(const ClosedCase &c, std::ostream *out) { *out << c.name; }

class ClosedDescriptors : public ServerTest, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedDescriptors, StillDrawAndEndOnEscape)
{
    // The shell execs the program with the descriptors closed, so the
    // process waited for is the program itself.
    std::string error;
    ASSERT_TRUE(startProgram(
        "/bin/sh", {"-c", std::string("exec \"$0\" ") + GetParam().redirections, MOVRA_BINARY},
        {"DISPLAY=" + xvfb.display, leakOptions(true), "LIBGL_DEBUG=verbose"}, server, error))
        << error;
    ASSERT_TRUE(findWindow(display, protocol::windowTitle, startTimeoutMs, window));
    // Nothing else may hold them: the window is up, so the X connection,
    // the listener and the GL driver (whose messages LIBGL_DEBUG asks for,
    // on standard error) are all open by now.
    for (int fd : GetParam().closed) {
        char target[256] = {};
        std::string link = "/proc/" + std::to_string(server.pid) + "/fd/" + std::to_string(fd);
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << link;
        EXPECT_STREQ(target, "/dev/null") << "descriptor " << fd;
    }
    // Each client's arrival and departure is reported: several reports,
    // each followed by drawing that must still come out right.
    std::vector<Fill> fills;
    for (int i = 0; i < 3; ++i) {
        int fd = connectClient(lineTimeoutMs);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        Fill fill{10 + 40 * i, 20, 40 + 40 * i, 60 + 100 * i, 255, 60 * i, 200};
        fills.push_back(fill);
        ASSERT_TRUE(sendAll(fd, "Unknown\n" + commandFor(fill) + "\nF\n"));
        ASSERT_TRUE(waitForImage(expectedPicture(fills))) << "client " << i;
        if (i < 2) {
            closeClient(fd);
            clients.pop_back();
        }
    }
    ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
    int status = -1;
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status)) << "Escape was not answered";
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(StartUp, ClosedDescriptors, ::testing::ValuesIn(closedCases), CaseName());

// A signal that ends the program by its default action must do so whatever
// call it interrupts; one that asks the program to end ends it as Escape
// does. Each round starts the program afresh on the same X server and
// signals it while idle, after a random pause so the signal lands at
// different points of the loop (mostly in the wait for window events).
struct SignalCase {
    const char *name;
    int signal;
    int rounds;
    int status; // the program's exit status, or 128 + signal
};

const SignalCase signalCases[] = {
    {"QuitDumpsNeverHangs", SIGQUIT, 30, 128 + SIGQUIT},
    {"InterruptEndsWithZero", SIGINT, 5, 0},
    {"TerminateEndsWithZero", SIGTERM, 5, 0},
};

void PrintTo(const SignalCase &c, std::ostream *out) { *out << c.name; }

class Signal : public ServerTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Signal, OnAnIdleServer)
{
    // A core file per round would fill the working directory.
    rlimit noCore{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
    std::mt19937 random(GetParam().signal);
    std::uniform_int_distribution<int> pauseMs(0, 300);
    int hung = 0;
    std::vector<int> statuses;
    for (int round = 0; round < GetParam().rounds; ++round) {
        ASSERT_TRUE(startServingAfresh(round));
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
        ASSERT_EQ(kill(server.pid, GetParam().signal), 0);
        int status = -1;
        if (!waitForExit(server, lineTimeoutMs, status))
            ++hung;
        else
            statuses.push_back(status);
        stopServer(server);
    }
    EXPECT_EQ(hung, 0) << "of " << GetParam().rounds << " rounds";
    for (int status : statuses)
        EXPECT_EQ(status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, Signal, ::testing::ValuesIn(signalCases), CaseName());

// On the fallback path the canvas is drawn into the window itself, so a
// size of 0 (the screen's) must set the canvas up for the window made.
TEST_F(ServerTest, ZeroSizeDrawsOnTheFallbackPath)
{
    ASSERT_TRUE(start({"0", "0"}, {preload({noFramebufferDriver})}));
    int width = 0, height = 0;
    ASSERT_TRUE(windowSize(display, window, width, height));
    ASSERT_GT(width, 0);
    // Edges that fall between screen pixels at any whole or half stretch:
    // a drawn edge through a screen pixel's centre may go either way.
    const std::vector<Fill> fills = {{0, 0, 511, 511, 0, 0, 255}, {10, 10, 13, 13, 255, 0, 0}};
    int fd = connectAndRun(commandFor(fills[0]) + "\n" + commandFor(fills[1]) + "\nF\n");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(waitForImage(expectedPicture(fills, width, height)));
}

// With no display and no driver chosen, classic SDL 1.2 would fall back on
// caca, which takes over the terminal it finds. Run in a pseudo-terminal of
// its own (script(1), from util-linux), between two reads of the terminal's
// settings, the program writes nothing there but its report and leaves the
// settings as they were.
TEST_F(ServerTest, NoDisplayLeavesTheTerminalAsItWas)
{
    std::string error;
    const std::string command = "stty -g; \"$MOVRA\"; echo status=$?; stty -g";
    ASSERT_TRUE(startProgram("script", {"-qec", command, "/dev/null"},
                             {"DISPLAY", "SDL_VIDEODRIVER", "SDL_FBDEV=/nonexistent", "TERM=xterm",
                              std::string("MOVRA=") + MOVRA_BINARY},
                             server, error))
        << error;
    std::vector<std::string> lines;
    ASSERT_TRUE(readAllLines(server, startTimeoutMs, lines));
    int status = -1;
    ASSERT_TRUE(waitForExit(server, startTimeoutMs, status));
    EXPECT_EQ(status, 0) << "script itself failed";
    std::string all;
    for (std::string &line : lines) {
        all += line + "\n";
        // The terminal ends each line with CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    }
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << "escape sequences reached the terminal";
    ASSERT_EQ(lines.size(), 5u) << all;
    EXPECT_EQ(lines[0], lines[4]) << "the terminal's settings changed";
    EXPECT_EQ(lines[1], videoFailed);
    EXPECT_EQ(lines[2].compare(0, 14, "SDL_Init: the "), 0) << lines[2];
    EXPECT_EQ(lines[3], "status=1");
}

// ---- ending by signal, wherever the loop is blocked -------------------------

// Waits until the program's standard output, a pipe, is full: its next
// report waits. The pipe counts as full within two pages of its capacity:
// each page holds whole reports, and a report waits once every page is
// taken.
bool awaitFullPipe(Server &server)
{
    const int full = fcntl(server.out, F_GETPIPE_SZ) - 2 * 4096;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int queued = 0;
        if (ioctl(server.out, FIONREAD, &queued) == 0 && queued >= full)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Sends far more reporting commands than the program's standard output
// holds, and waits until the pipe is full.
bool fillReportPipe(Server &server, int fd)
{
    std::string commands;
    for (int i = 0; i < 20000; ++i)
        commands += "U\n";
    return sendAll(fd, commands) && awaitFullPipe(server);
}

// Whether the process has a handler of its own for the signal, from
// /proc/PID/status.
bool catches(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 7, "SigCgt:") == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

enum class Blocker {
    fullPipe,       // reports waiting for a pipe that nobody reads
    stoppedDisplay, // presenting on an X server that is stopped
};

struct BlockedCase {
    const char *name;
    Blocker blocker;
    int signal;
};

const BlockedCase blockedCases[] = {
    {"FullPipeTerminate", Blocker::fullPipe, SIGTERM},
    {"FullPipeInterrupt", Blocker::fullPipe, SIGINT},
    {"StoppedDisplayTerminate", Blocker::stoppedDisplay, SIGTERM},
    {"StoppedDisplayInterrupt", Blocker::stoppedDisplay, SIGINT},
};

void PrintTo(const BlockedCase &c, std::ostream *out) { *out << c.name; }

class Blocked : public ServerTest, public ::testing::WithParamInterface<BlockedCase> {
protected:
    // The fixture's own X connection needs the server running again.
    void TearDown() override
    {
        if (xvfb.pid > 0)
            kill(xvfb.pid, SIGCONT);
        ServerTest::TearDown();
    }

    // Stops the X server and has the program present until it waits for
    // the server: a command sent after the presents is then not carried out.
    bool stopDisplayUnderPresents(int fd)
    {
        if (kill(xvfb.pid, SIGSTOP) != 0)
            return false;
        std::string frames;
        for (int i = 0; i < 20; ++i)
            frames += "R 0 0 511 511 " + std::to_string(i) + " 0 0\nF\n";
        return sendAll(fd, frames + "stuck\n") && !waitForLine(server, unknownLine("stuck"), 1000);
    }

    bool block(Blocker blocker, int fd)
    {
        return blocker == Blocker::fullPipe ? fillReportPipe(server, fd)
                                            : stopDisplayUnderPresents(fd);
    }
};

// SIGTERM and SIGINT end the program with status 0 within a second, while
// reports wait for a reader and even where its loop never gets to them.
TEST_P(Blocked, SignalStillEndsItWithStatusZero)
{
    const BlockedCase &c = GetParam();
    ASSERT_TRUE(start({}, {leakOptions(true)}));
    int fd = connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(block(c.blocker, fd)) << "the program is not blocked";
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(server.pid, c.signal), 0);
    int status = -1;
    // A second is the promise; far more leaves room for a loaded machine.
    ASSERT_TRUE(waitForExit(server, 10000, status, false)) << "the signal did not end the program";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);
    RecordProperty("ms_to_end", static_cast<int>(ms.count()));
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, Blocked, ::testing::ValuesIn(blockedCases), CaseName());

// The first signal hands both back to their default action, so a second
// one ends the program at once, by that signal, without the second's wait.
// The program is blocked where its loop cannot take the first.
TEST_F(Blocked, SecondSignalEndsItAtOnce)
{
    ASSERT_TRUE(start({}, {leakOptions(true)}));
    ASSERT_TRUE(catches(server.pid, SIGINT) && catches(server.pid, SIGTERM));
    int fd = connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(stopDisplayUnderPresents(fd)) << "the program is not blocked";
    ASSERT_EQ(kill(server.pid, SIGTERM), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (catches(server.pid, SIGINT) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(catches(server.pid, SIGINT)) << "SIGINT is still caught after SIGTERM";
    ASSERT_EQ(kill(server.pid, SIGINT), 0);
    int status = -1;
    ASSERT_TRUE(waitForExit(server, 10000, status, false));
    EXPECT_EQ(status, 128 + SIGINT) << "not ended by the second signal";
}

// ---- Escape while a client floods the renderer ------------------------------

struct RendererCase {
    const char *name;
    std::vector<std::string> env;
    const char *library; // a library the program must have loaded, or null
};

const RendererCase renderers[] = {
    {"Llvmpipe", {}, nullptr},
    {"ZinkOverLavapipe", {"LIBGL_ALWAYS_SOFTWARE=1", "GALLIUM_DRIVER=zink"}, "libvulkan_lvp.so"},
};

void PrintTo(const RendererCase &c, std::ostream *out) { *out << c.name; }

bool mapsLibrary(pid_t pid, const std::string &library)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

// What a client floods with, never an F: full-canvas rectangles, which a
// software renderer takes at once and fills later, so that without a bound
// on what it has queued Escape would wait for seconds of filling (minutes on
// zink); pixels and small rectangles, which wait as pending writes; and
// small rectangles between larger ones, each of which hands what waits to
// the renderer before it is drawn.
struct FloodCase {
    const char *name;
    std::string (*command)(int i);
};

std::string floodCommand(int x1, int y1, int x2, int y2, int i)
{
    return commandFor({x1, y1, x2, y2, i % 256, (i / 256) % 256, 7}) + "\n";
}

const FloodCase floods[] = {
    {"FullCanvasRectangles", [](int i) { return floodCommand(0, 0, 511, 511, i); }},
    {"Pixels",
     [](int i) {
         const int x = (i * 7) % canvasSize, y = (i / canvasSize * 3) % canvasSize;
         return floodCommand(x, y, x, y, i);
     }},
    {"SmallRectangles",
     [](int i) {
         const int x = (i * 13) % 500, y = (i * 29) % 500;
         return floodCommand(x, y, x + i % 8, y + i % 5, i);
     }},
    {"SmallBetweenLargeRectangles",
     [](int i) {
         const int x = (i * 13) % 500, y = (i * 29) % 500;
         return i % 2 ? floodCommand(0, 0, 300, 300, i) : floodCommand(x, y, x + 3, y + 3, i);
     }},
};

void PrintTo(const FloodCase &c, std::ostream *out) { *out << c.name; }

using FloodParam = std::tuple<RendererCase, FloodCase>;

class Flood : public ServerTest, public ::testing::WithParamInterface<FloodParam> {};

TEST_P(Flood, EscapeAnsweredWhileTheClientFloods)
{
    const RendererCase &c = std::get<0>(GetParam());
    std::vector<std::string> env = c.env;
    env.push_back(leakOptions(true));
    ASSERT_TRUE(start({}, env));
    if (c.library) {
        ASSERT_TRUE(mapsLibrary(server.pid, c.library)) << "not running on " << c.name;
    }
    int fd = connect();
    ASSERT_GE(fd, 0);
    std::string flood;
    for (int i = 0; i < 50000; ++i)
        flood += std::get<1>(GetParam()).command(i);
    const size_t limit = size_t(2000) << 20; // far more than the test lasts
    std::atomic<size_t> sent{0};
    std::thread sender([&] {
        while (sent < limit && sendAll(fd, flood))
            sent += flood.size();
    });
    // A second of flooding: an unbounded queue holds seconds of filling.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sent == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
    const auto pressed = std::chrono::steady_clock::now();
    int status = -1;
    const bool ended = waitForExit(server, 10000, status);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - pressed);
    const size_t sentAtExit = sent;
    shutdown(fd, SHUT_RDWR); // ends the sender either way
    sender.join();
    ASSERT_TRUE(ended) << "Escape was not answered under the flood";
    RecordProperty("ms_to_end", static_cast<int>(ms.count()));
    EXPECT_EQ(status, 0);
    EXPECT_GT(sentAtExit, 0u);
    EXPECT_LT(sentAtExit, limit) << "the flood ended before the program did";
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, Flood,
                         ::testing::Combine(::testing::ValuesIn(renderers),
                                            ::testing::ValuesIn(floods)),
                         [](const ::testing::TestParamInfo<FloodParam> &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- the display going away ----------------------------------------------------

// Xlib ends the program, with status 1 and its own message on standard
// error, at once when the X server goes.
TEST_F(ServerTest, XServerGoneEndsWithStatusOneAndXlibsMessage)
{
    ASSERT_TRUE(start({}, {leakOptions(true)}));
    int fd = connect();
    ASSERT_GE(fd, 0);
    closeDisplay(display);
    stopXvfb(xvfb);
    int status = -1;
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status));
    EXPECT_EQ(status, 1);
    stopServer(server); // reads what is left of standard error
    // Xlib's words for a connection that broke, or for another failure.
    EXPECT_TRUE(server.errors.find("X connection to " + xvfb.display + " broken") !=
                    std::string::npos ||
                server.errors.find("XIO:") != std::string::npos)
        << server.errors;
}

// Another X client destroys the window: the titled one (xdotool's
// windowclose, or XDestroyWindow), or the one OpenGL draws into (under
// SDL 1.2 a child of the titled one; under SDL 2 the same window).
enum class Destroyer { xdotool, titledWindow, drawnWindow };
enum class Client { none, idle, streaming };

struct DestroyedCase {
    const char *name;
    Destroyer destroyer;
    Client client;
};

const DestroyedCase destroyedCases[] = {
    {"XdotoolNobodyConnected", Destroyer::xdotool, Client::none},
    {"XdotoolClientIdle", Destroyer::xdotool, Client::idle},
    {"TitledWindowClientStreaming", Destroyer::titledWindow, Client::streaming},
    {"DrawnWindowClientIdle", Destroyer::drawnWindow, Client::idle},
};

void PrintTo(const DestroyedCase &c, std::ostream *out) { *out << c.name; }

class WindowDestroyed : public ServerTest, public ::testing::WithParamInterface<DestroyedCase> {
protected:
    // The window movra draws into: the titled window's child, where it has one.
    XWindowId drawnWindow()
    {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        XWindowId drawn = window;
        if (XQueryTree(display, window, &root, &parent, &children, &count) && count > 0)
            drawn = children[0];
        if (children)
            XFree(children);
        return drawn;
    }

    bool destroy(Destroyer destroyer)
    {
        if (destroyer == Destroyer::xdotool) {
            Server xdotool;
            std::string error;
            int status = -1;
            const bool ran = startProgram("xdotool", {"windowclose", std::to_string(window)},
                                          {"DISPLAY=" + xvfb.display}, xdotool, error) &&
                             waitForExit(xdotool, lineTimeoutMs, status) && status == 0;
            stopServer(xdotool);
            return ran;
        }
        XDestroyWindow(display, destroyer == Destroyer::drawnWindow ? drawnWindow() : window);
        XSync(display, False);
        return true;
    }
};

// The program sees the destruction at once, whether or not a client sends
// anything more (no present is needed to find it out), reports it in one
// line and ends with status 1, without X's own error message.
TEST_P(WindowDestroyed, EndsWithStatusOneAndOneLine)
{
    const DestroyedCase &c = GetParam();
    ASSERT_TRUE(start({}, {leakOptions(true)}));
    int fd = -1;
    if (c.client != Client::none) {
        fd = connectAndRun("R 1 1 5 5 255 0 0\nF\n");
        ASSERT_GE(fd, 0);
    }
    std::atomic<bool> streaming{c.client == Client::streaming};
    std::atomic<int> frames{0};
    std::thread sender;
    std::string frame;
    if (streaming) {
        for (int i = 0; i < 2000; ++i)
            frame += "P " + std::to_string(i % canvasSize) + " 7 0 255 0\n";
        frame += "F\n";
        sender = std::thread([&] {
            while (streaming && sendAll(fd, frame))
                ++frames;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (frames < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool destroyed = destroy(c.destroyer);
    int status = -1;
    const bool ended = destroyed && waitForExit(server, lineTimeoutMs, status);
    if (sender.joinable()) {
        streaming = false;
        shutdown(fd, SHUT_RDWR); // ends the sender either way
        sender.join();
        EXPECT_GE(frames.load(), 2) << "the program did not read the stream";
    }
    ASSERT_TRUE(destroyed) << "the window could not be destroyed";
    ASSERT_TRUE(ended) << "the program went on without its window";
    EXPECT_EQ(status, 1);
    std::vector<std::string> rest;
    readAllLines(server, lineTimeoutMs, rest);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), std::string(protocol::windowLost) + " - Destroyed by Another X Client.");
    stopServer(server); // reads what is left of standard error
    EXPECT_EQ(server.errors.find("X Error"), std::string::npos) << server.errors;
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, WindowDestroyed, ::testing::ValuesIn(destroyedCases),
                         CaseName());

// ---- a reader that stops reading the reports --------------------------------

// Reports wait once the pipe is full: the program carries out nothing more
// of the client's meanwhile, yet answers the window.
enum class Ask { escape, closeButton, expose, destroy };

struct StalledCase {
    const char *name;
    Ask ask;
};

const StalledCase stalledCases[] = {
    {"Escape", Ask::escape},
    {"CloseButton", Ask::closeButton},
    {"Expose", Ask::expose},
    {"Destroyed", Ask::destroy},
};

void PrintTo(const StalledCase &c, std::ostream *out) { *out << c.name; }

// Escape is answered within this while reports wait, ms: the loop waits
// for the window as it waits for the pipe. It is timed to the window's end,
// which the program's shutdown destroys; the process's own end comes after
// (later under the sanitizers, which look for leaks then).
const int stalledEscapeMs = 150;

class StalledReader : public ServerTest, public ::testing::WithParamInterface<StalledCase> {};

TEST_P(StalledReader, WindowStillAnswered)
{
    const StalledCase &c = GetParam();
    ASSERT_TRUE(start({}, {leakOptions(true)}));
    const Fill fill{10, 10, 60, 60, 0, 200, 0};
    int fd = connectAndRun(commandFor(fill) + "\nF\n");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitForImage(expectedPicture({fill})));
    ASSERT_TRUE(fillReportPipe(server, fd)) << "the reports do not wait";
    int status = -1;
    using Clock = std::chrono::steady_clock;
    switch (c.ask) {
    case Ask::escape: {
        ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
        const Clock::time_point pressed = Clock::now();
        int width = 0, height = 0;
        while (windowSize(display, window, width, height) &&
               Clock::now() - pressed < std::chrono::milliseconds(lineTimeoutMs))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count();
        ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status, false)) << "Escape not answered";
        RecordProperty("ms_to_window_end", static_cast<int>(ms));
        RecordProperty("ms_to_end",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            Clock::now() - pressed)
                                            .count()));
        EXPECT_EQ(status, 0);
        EXPECT_LT(ms, stalledEscapeMs);
        break;
    }
    case Ask::closeButton:
        ASSERT_TRUE(sendCloseRequest(display, window));
        ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status, false)) << "the close not answered";
        EXPECT_EQ(status, 0);
        break;
    case Ask::expose:
        ASSERT_TRUE(coverAndUncover(display, window));
        EXPECT_TRUE(waitForImage(expectedPicture({fill}))) << "the expose not answered";
        EXPECT_FALSE(waitForExit(server, 0, status, false)) << "ended with status " << status;
        break;
    case Ask::destroy:
        XDestroyWindow(display, window);
        XSync(display, False);
        // Its report waits for the pipe a second, then is dropped.
        ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status, false))
            << "the destruction not answered";
        EXPECT_EQ(status, 1);
        stopServer(server); // reads what is left of standard error
        EXPECT_EQ(server.errors.find("X Error"), std::string::npos) << server.errors;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, StalledReader, ::testing::ValuesIn(stalledCases), CaseName());

// Reports read late: while they wait, the program carries out nothing more
// of the client's (the rectangle sent after them is not drawn); once they
// are read, every one is there, in order, and the rest is carried out.
TEST_F(ServerTest, ReportsReadLateArriveWholeAndInOrder)
{
    ASSERT_TRUE(start());
    int fd = connect();
    ASSERT_GE(fd, 0);
    const int count = 6000; // far more than the pipe holds
    std::string commands;
    for (int i = 0; i < count; ++i)
        commands += "late-" + std::to_string(i) + "\n";
    const Fill fill{100, 100, 300, 200, 30, 60, 250};
    ASSERT_TRUE(sendAll(fd, commands + commandFor(fill) + "\nF\n"));
    ASSERT_TRUE(awaitFullPipe(server)) << "the reports do not wait";
    EXPECT_TRUE(keepsImage(expectedPicture({}), 500)) << "drawn while reports waited";
    for (int i = 0; i < count; ++i) {
        std::string line;
        ASSERT_TRUE(readLine(server, lineTimeoutMs, line)) << "no report " << i;
        ASSERT_EQ(line, unknownLine("late-" + std::to_string(i)));
    }
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
    EXPECT_TRUE(waitForImage(expectedPicture({fill})));
}

// ---- the reports' reader gone -----------------------------------------------

// How the reader of the program's standard output goes: head, which exits
// after its lines, or a reader who never reads, killed while reports wait.
enum class Gone {
    afterItsLine,      // head -n 1 takes "Connection Established."; a report after it ends it
    beforeAConnection, // head -n 2 takes a client's two lines; the next client's ends it
    whileReportsWait,  // a report waits for room when the reader goes
};

struct GoneCase {
    const char *name;
    Gone gone;
};

const GoneCase goneCases[] = {
    {"AfterItsLine", Gone::afterItsLine},
    {"BeforeAConnection", Gone::beforeAConnection},
    {"WhileReportsWait", Gone::whileReportsWait},
};

void PrintTo(const GoneCase &c, std::ostream *out) { *out << c.name; }

// The whole of standard error once the reader has gone: the one line.
const std::string readerGoneError = std::string(readerGoneLine) + "\n";

class ReaderGone : public ServerTest, public ::testing::WithParamInterface<GoneCase> {
protected:
    // Starts the reader with the program's standard output as its
    // standard input, its own standard output on reader.out.
    bool startReader(const std::vector<std::string> &command)
    {
        std::string error;
        const bool started =
            startProgramWithInput(command[0], {command.begin() + 1, command.end()}, {},
                                  "/proc/self/fd/" + std::to_string(server.out), reader, error);
        EXPECT_TRUE(started) << error;
        return started;
    }

    // Leaves the reader the only one of the program's standard output.
    void leaveToReader()
    {
        close(server.out);
        server.out = -1;
        server.outClosed = true;
    }

    void TearDown() override
    {
        stopServer(reader);
        ServerTest::TearDown();
    }

    Server reader;
};

// Once standard output's reader has gone, the program draws on until a
// report finds it gone, and then ends through its shutdown with status 4
// and one line on standard error; the port is closed after it.
TEST_P(ReaderGone, EndsAtTheFirstReportLostWithStatusFour)
{
    const Gone gone = GetParam().gone;
    ASSERT_TRUE(start({}, {leakOptions(true)}));
    std::string line;
    int status = -1;
    switch (gone) {
    case Gone::afterItsLine: {
        ASSERT_TRUE(startReader({"head", "-n", "1"}));
        leaveToReader();
        const int fd = connectClient(lineTimeoutMs);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        ASSERT_TRUE(readLine(reader, lineTimeoutMs, line));
        EXPECT_EQ(line, establishedLine);
        ASSERT_TRUE(waitForExit(reader, lineTimeoutMs, status)) << "head did not end";
        const Fill fill{10, 10, 60, 60, 0, 200, 0};
        ASSERT_TRUE(sendAll(fd, commandFor(fill) + "\nF\n"));
        EXPECT_TRUE(waitForImage(expectedPicture({fill}))) << "no drawing once the reader went";
        EXPECT_FALSE(waitForExit(server, 0, status, false)) << "ended with status " << status;
        ASSERT_TRUE(sendAll(fd, "reported\n"));
        break;
    }
    case Gone::beforeAConnection: {
        ASSERT_TRUE(startReader({"head", "-n", "2"}));
        leaveToReader();
        closeClient(connectClient(lineTimeoutMs));
        for (const std::string &want : {establishedLine, closedLine}) {
            ASSERT_TRUE(readLine(reader, lineTimeoutMs, line));
            EXPECT_EQ(line, want);
        }
        ASSERT_TRUE(waitForExit(reader, lineTimeoutMs, status)) << "head did not end";
        const int fd = connectClient(lineTimeoutMs);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        break;
    }
    case Gone::whileReportsWait: {
        // A pipe of one page: once a line is in it, poll finds no room for
        // the next, which waits.
        ASSERT_EQ(fcntl(server.out, F_SETPIPE_SZ, 4096), 4096) << errnoText("F_SETPIPE_SZ");
        ASSERT_TRUE(startReader({"sleep", "600"}));
        leaveToReader();
        const int fd = connectClient(lineTimeoutMs);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        // Its report waits after the client's, with nothing more to carry
        // out: the program rests until the pipe has room.
        ASSERT_TRUE(sendAll(fd, "waits\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopServer(reader); // kills it
        break;
    }
    }
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status, false)) << "the program did not end";
    EXPECT_EQ(status, readerGoneStatus);
    stopServer(server); // reads what is left of standard error
    EXPECT_EQ(server.errors, readerGoneError);
    EXPECT_LT(connectClient(0), 0) << "the port still listens";
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, ReaderGone, ::testing::ValuesIn(goneCases), CaseName());

// A reader gone before the program starts: its first report, the window's
// size, ends it with status 4 before a window opens or the port is taken.
// Its standard output is a FIFO whose one reader was closed before it ran.
TEST_F(ServerTest, ReaderGoneBeforeTheSizeReportEndsItBeforeAWindow)
{
    watchMaps(display);
    const char script[] =
        "dir=$(mktemp -d) && mkfifo \"$dir/out\" && exec 3<>\"$dir/out\" 4>\"$dir/out\" 3<&- && "
        "rm -r \"$dir\" && exec \"$0\" \"$@\" >&4 4>&-";
    std::string error;
    ASSERT_TRUE(startProgram("/bin/sh", {"-c", script, MOVRA_BINARY, "640", "480"},
                             {"DISPLAY=" + xvfb.display}, server, error))
        << error;
    int status = -1;
    ASSERT_TRUE(waitForExit(server, startTimeoutMs, status)) << "the program did not end";
    stopServer(server);
    EXPECT_EQ(status, readerGoneStatus);
    EXPECT_EQ(server.errors, readerGoneError);
    EXPECT_EQ(windowsMapped(display), 0) << "a window was shown";
}

// ---- the window destroyed, and a client connecting right after ---------------

// Once another X client has destroyed the window, no client is accepted:
// connections that come in a tight loop right after the destruction are
// never reported, however they fall among the program's passes. Each round
// starts the program afresh on the same X server.
TEST_F(ServerTest, NoClientAcceptedOnceTheWindowIsDestroyed)
{
    const int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(startServingAfresh(round));
        XDestroyWindow(display, window);
        XSync(display, False);
        int status = -1, connects = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!waitForExit(server, 0, status) && std::chrono::steady_clock::now() < deadline) {
            const int client = connectClient(0);
            if (client >= 0) {
                ++connects;
                closeClient(client);
            }
        }
        ASSERT_TRUE(server.exited) << "round " << round << ": the program went on";
        std::vector<std::string> rest;
        readAllLines(server, lineTimeoutMs, rest);
        stopServer(server);
        EXPECT_EQ(status, 1) << "round " << round;
        EXPECT_EQ(rest, std::vector<std::string>{std::string(protocol::windowLost) +
                                                 " - Destroyed by Another X Client."})
            << "round " << round << ", " << connects << " connects";
    }
}

// ---- the program's X error handler ------------------------------------------

// The program's handler is the one in place whenever it presents, on every
// driver: SDL and the drivers set handlers of their own only around calls
// of theirs and put the one before back after them, so that the program's
// sees each error about the window. A destruction while a client presents
// is then the program's one line.
TEST_F(ServerTest, OwnErrorHandlerInPlaceWheneverItPresents)
{
    StandinLog log(xWitnessLogVariable);
    ASSERT_FALSE(log.path.empty());
    ASSERT_TRUE(start({}, {preload({xWitness}), log.entry(), leakOptions(true)}));
    int fd = connectAndRun("R 0 0 511 511 200 0 0\nF\nR 0 0 99 99 0 0 200\nF\n");
    ASSERT_GE(fd, 0);
    // The window resized by another client, and the one OpenGL draws into
    // where that is a child of it (SDL 1.2's): the driver makes its images
    // anew at the next present, where Mesa sets a handler of its own.
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    XResizeWindow(display, window, 300, 200);
    if (XQueryTree(display, window, &root, &parent, &children, &count) && count > 0)
        XResizeWindow(display, children[0], 300, 200);
    if (children)
        XFree(children);
    XSync(display, False);
    ASSERT_TRUE(sendAll(fd, "F\n") && syncServer(server, fd, lineTimeoutMs));
    const std::vector<std::string> lines = log.lines();
    int swaps = 0;
    for (const std::string &line : lines)
        if (line.compare(0, 5, "swap ") == 0) {
            ++swaps;
            EXPECT_EQ(line, "swap program") << "the handler in place at present " << swaps;
        }
    EXPECT_GE(swaps, 3);
    XDestroyWindow(display, window);
    XSync(display, False);
    int status = -1;
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status));
    EXPECT_EQ(status, 1);
    std::vector<std::string> rest;
    readAllLines(server, lineTimeoutMs, rest);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), std::string(protocol::windowLost) + " - Destroyed by Another X Client.");
    stopServer(server);
    EXPECT_EQ(server.errors.find("X Error"), std::string::npos) << server.errors;
}

// An X error that is not about the window goes on to the handler that was in
// place before the program's. The X witness, a library with a handler of its
// own that drops errors, makes a request on SDL's connection that fails on
// another resource at each present, and its handler gets each error; the
// program draws on and ends as asked, without a word of the window.
struct ElsewhereCase {
    const char *name;
    const char *provoke; // what the witness's request names (standin_x_witness.cpp)
};

const ElsewhereCase elsewhereCases[] = {
    {"WindowGone", "window"},
    // A GLX error, but none of those that name the drawable.
    {"NoSuchGlxPixmap", "glx"},
};

void PrintTo(const ElsewhereCase &c, std::ostream *out) { *out << c.name; }

class ErrorElsewhere : public ServerTest, public ::testing::WithParamInterface<ElsewhereCase> {};

TEST_P(ErrorElsewhere, ReachesTheHandlerBefore)
{
    StandinLog log(xWitnessLogVariable);
    ASSERT_FALSE(log.path.empty());
    ASSERT_TRUE(start({}, {preload({xWitness}), log.entry(),
                           std::string(xWitnessProvokeVariable) + "=" + GetParam().provoke,
                           leakOptions(true)}));
    const Fill fill{30, 40, 300, 200, 0, 180, 90};
    int fd = connectAndRun(commandFor(fill) + "\nF\n");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(waitForImage(expectedPicture({fill})));
    std::vector<std::string> provoked, reached;
    for (const std::string &line : log.lines()) {
        if (line.compare(0, 9, "provoked ") == 0)
            provoked.push_back(line.substr(9));
        else if (line.compare(0, 8, "reached ") == 0)
            reached.push_back(line.substr(8));
    }
    // Start-up's present and the client's.
    EXPECT_GE(provoked.size(), 2u);
    EXPECT_EQ(reached, provoked) << "the resources of the errors provoked, and of those reached";
    // SIGTERM, not Escape, which XTest cannot press under Xwayland.
    ASSERT_EQ(kill(server.pid, SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status));
    EXPECT_EQ(status, 0);
    std::vector<std::string> rest;
    readAllLines(server, lineTimeoutMs, rest);
    for (const std::string &line : rest)
        EXPECT_EQ(line.find(protocol::windowLost), std::string::npos) << line;
    stopServer(server); // reads what is left of standard error
    EXPECT_EQ(server.errors.find("X Error"), std::string::npos) << server.errors;
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, ErrorElsewhere, ::testing::ValuesIn(elsewhereCases),
                         CaseName());

// Where the watch's own connection is refused, nothing of the watch stays
// in place: SDL's handler is there whenever the program presents, and the
// window destroyed ends the program as Xlib does, with its own message, at
// the next present.
TEST_F(ServerTest, WatchRefusedLeavesNothingOfItInPlace)
{
    StandinLog log(xWitnessLogVariable);
    ASSERT_FALSE(log.path.empty());
    ASSERT_TRUE(start({}, {preload({xWitness}), log.entry(),
                           std::string(xWitnessRefuseVariable) + "=1", leakOptions(true)}));
    int fd = connectAndRun("R 0 0 511 511 200 0 0\nF\n");
    ASSERT_GE(fd, 0);
    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "refused");
    int swaps = 0;
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find("program"), std::string::npos) << line;
        swaps += line.compare(0, 5, "swap ") == 0;
    }
    EXPECT_GE(swaps, 2);
    XDestroyWindow(display, window);
    XSync(display, False);
    ASSERT_TRUE(sendAll(fd, "F\n"));
    EXPECT_TRUE(waitForErrors(server, "X Error", lineTimeoutMs)) << "no message of Xlib's";
    // Xlib's exit(1) comes next; what the driver's own shutdown in exit's
    // handlers does after it is the driver's (zink's crashes or hangs).
    const int afterMs = 2000;
    int status = -1;
    waitForExit(server, afterMs, status);
    std::vector<std::string> rest;
    readAllLines(server, afterMs, rest);
    for (const std::string &line : rest)
        EXPECT_EQ(line.find(protocol::windowLost), std::string::npos) << line;
}

// Without the watch the loop cannot wait for the window's events: it waits
// a short while at a time, and still sees Escape with nobody connected.
TEST_F(ServerTest, WatchRefusedEventsStillSeenAtRest)
{
    StandinLog log(xWitnessLogVariable);
    ASSERT_FALSE(log.path.empty());
    ASSERT_TRUE(start({}, {preload({xWitness}), log.entry(),
                           std::string(xWitnessRefuseVariable) + "=1", leakOptions(false)}));
    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.front(), "refused");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
    int status = -1;
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status)) << "Escape not seen at rest";
    EXPECT_EQ(status, 0);
}

} // namespace
