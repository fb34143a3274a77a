// The command line, start-up failures and the ways the program ends.
#include "harness.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <atomic>
#include <random>
#include <thread>

namespace {

struct SizeCase {
    const char *name;
    std::vector<std::string> args;
    std::string report; // the line before the first connection; "" for none
    int width, height;
};

const SizeCase sizeCases[] = {
    {"NoArguments", {}, "", 512, 512},
    {"Decimal", {"640", "480"}, "Setting Display Resolution to 640 x 480", 640, 480},
    {"Hexadecimal", {"0x280", "0x1e0"}, "Setting Display Resolution to 640 x 480", 640, 480},
    {"Octal", {"010", "010"}, "Setting Display Resolution to 8 x 8", 8, 8},
    {"WordKeepsDefault", {"wide", "480"}, "Setting Display Resolution to 512 x 480", 512, 480},
    {"OneArgumentIgnored", {"640"}, "", 512, 512},
    {"ThreeArgumentsIgnored", {"640", "480", "32"}, "", 512, 512},
};

void PrintTo(const SizeCase &c, std::ostream *out) { *out << c.name; }

class WindowSize : public ServerTest, public ::testing::WithParamInterface<SizeCase> {};

// The canvas is stretched over the whole window, whatever its size: its
// top-left quarter fills the window's top-left quarter.
TEST_P(WindowSize, FromArguments)
{
    const SizeCase &c = GetParam();
    ASSERT_TRUE(start(c.args));
    int width = 0, height = 0;
    ASSERT_TRUE(windowSize(display, window, width, height));
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);

    // The window is up, so start-up has reported all it will.
    std::vector<std::string> before;
    int fd = connect(&before);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(before,
              c.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.report});

    ASSERT_TRUE(sendAll(fd, "C\nR 0 0 255 255 255 255 255\nF\n"));
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
    EXPECT_TRUE(
        waitForImage(expectedPicture({{0, 0, 255, 255, 255, 255, 255}}, c.width, c.height)));
}

INSTANTIATE_TEST_SUITE_P(Arguments, WindowSize, ::testing::ValuesIn(sizeCases),
                         [](const ::testing::TestParamInfo<SizeCase> &info) {
                             return std::string(info.param.name);
                         });

struct FailureCase {
    const char *name;
    std::vector<std::string> env;
    bool holdPort;                         // another socket listens on the port first
    std::vector<std::string> linePrefixes; // each followed by SDL's error text
    int status;
};

const FailureCase failureCases[] = {
    {"PortHeld", {}, true, {"SDLNet_TCP_Open Failure: "}, 2},
    {"NoOpenGL", {"SDL_VIDEODRIVER=dummy"}, false, {"Unable to create desired screen: "}, 3},
    {"NoDisplay",
     {"SDL_VIDEODRIVER=x11", "DISPLAY"},
     false,
     {"Unable to initialize SDL Graphics subsystem.", "SDL_Init: "},
     1},
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

class StartUpFailure : public ServerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartUpFailure, ReportsAndExits)
{
    const FailureCase &c = GetParam();
    int holder = -1;
    if (c.holdPort) {
        holder = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(holder, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(protocol::port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(listen(holder, 1), 0);
    }
    // Any window the program maps on the display shows up as a MapNotify.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    std::vector<std::string> env = {"DISPLAY=" + xvfb.display};
    env.insert(env.end(), c.env.begin(), c.env.end());
    std::string error;
    ASSERT_TRUE(startServer({}, env, server, error)) << error;
    std::vector<std::string> lines;
    ASSERT_TRUE(readAllLines(server, startTimeoutMs, lines));
    int status = -1;
    ASSERT_TRUE(waitForExit(server, startTimeoutMs, status));
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(lines.size(), c.linePrefixes.size()) << (lines.empty() ? "" : lines[0]);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].compare(0, c.linePrefixes[i].size(), c.linePrefixes[i]), 0) << lines[i];
        // A line that ends in a colon carries SDL's error text.
        if (c.linePrefixes[i].back() == ' ') {
            EXPECT_GT(lines[i].size(), c.linePrefixes[i].size()) << lines[i];
        }
    }

    XSync(display, False);
    int mapped = 0;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        mapped += event.type == MapNotify;
    }
    EXPECT_EQ(mapped, 0) << "a window was shown";
    if (holder >= 0)
        close(holder);
}

INSTANTIATE_TEST_SUITE_P(StartUp, StartUpFailure, ::testing::ValuesIn(failureCases),
                         [](const ::testing::TestParamInfo<FailureCase> &info) {
                             return std::string(info.param.name);
                         });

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

INSTANTIATE_TEST_SUITE_P(StartUp, ClosedDescriptors, ::testing::ValuesIn(closedCases),
                         [](const ::testing::TestParamInfo<ClosedCase> &info) {
                             return std::string(info.param.name);
                         });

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
        std::string error;
        ASSERT_TRUE(startServer({}, {"DISPLAY=" + xvfb.display}, server, error)) << error;
        ASSERT_TRUE(findWindow(display, protocol::windowTitle, startTimeoutMs, window))
            << "round " << round;
        // Once a client has been served the loop is surely running.
        int fd = connectClient(lineTimeoutMs);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(waitForLine(server, establishedLine, lineTimeoutMs));
        closeClient(fd);
        ASSERT_TRUE(waitForLine(server, closedLine, lineTimeoutMs));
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

INSTANTIATE_TEST_SUITE_P(Lifecycle, Signal, ::testing::ValuesIn(signalCases),
                         [](const ::testing::TestParamInfo<SignalCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
