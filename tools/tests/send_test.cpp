// The real movra-send binary against real listening sockets on ephemeral
// loopback ports: ones that take what it sends as the server does, and
// stand-in servers that misbehave in the ways a connection can.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net.h"
#include "process.h"
#include "wait.h"

namespace {

using namespace support;

// A stuck sender is killed after this long and the test fails.
constexpr int runLimitSeconds = 30;
constexpr int runLimitMs = runLimitSeconds * 1000;

using Deadline = Clock::time_point;

Deadline deadline() { return deadlineAfter(runLimitMs); }

struct TempDir {
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/movra-send-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    std::string write(const std::string &name, const std::string &content) const
    {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
};

struct Result {
    int status = -1;
    std::string out, err;
    double cpuSeconds = 0; // user and system time of the program
};

// Starts movra-send with `args` (or, with `command`, the program args[0]),
// its standard input read from `stdinPath`.
Server start(const std::vector<std::string> &args, const std::string &stdinPath = "/dev/null",
             bool command = false)
{
    Server s;
    std::string error;
    const std::string path = command ? args.at(0) : MOVRA_SEND;
    if (!startProgramWithInput(path, {args.begin() + (command ? 1 : 0), args.end()}, {}, stdinPath,
                               s, error))
        ADD_FAILURE() << error;
    return s;
}

bool running(Server &s)
{
    int status;
    return !waitForExit(s, 0, status);
}

double cpuOfChildren()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits for the program to end, killing it after runLimitSeconds; its time
// is what it alone adds to this process's reaped children.
Result finish(Server &s)
{
    Result r;
    const double cpuBefore = cpuOfChildren();
    if (!waitForExit(s, runLimitMs, r.status))
        ADD_FAILURE() << "movra-send did not finish";
    stopServer(s);
    r.cpuSeconds = cpuOfChildren() - cpuBefore;
    r.status = s.status;
    r.out = s.pending;
    r.err = s.errors;
    return r;
}

Result run(const std::vector<std::string> &args, const std::string &stdinPath = "/dev/null")
{
    Server s = start(args, stdinPath);
    return finish(s);
}

// A loopback socket bound to a free port, not yet listening: a connection
// to it is refused until listen() is called.
struct Port {
    int fd = -1;
    int number = 0;
    Port() { fd = bindLoopback(number); }
    ~Port() { close(fd); }
    std::string text() const { return std::to_string(number); }
};

// Waits until `fd` can be read (or accepted from) or the deadline passes, so
// a sender that never connects or never finishes fails the test instead of
// blocking it.
bool readableBefore(int fd, Deadline limit)
{
    for (;;) {
        const int left = msLeft(limit);
        if (left == 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, left);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Reads from `client` until the sender shuts its end, then closes, as the
// server does. A sender that never ends fails the test after
// runLimitSeconds instead of holding it.
std::string readToEnd(int client, Deadline limit)
{
    std::string data;
    char buffer[65536];
    for (;;) {
        if (!readableBefore(client, limit)) {
            ADD_FAILURE() << "movra-send did not close its end within " << runLimitSeconds << " s";
            break;
        }
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0)
            break;
        data.append(buffer, size_t(n));
    }
    close(client);
    return data;
}

// Accepts one client and reads everything it sends, as the server does.
std::string receiveAll(const Port &port)
{
    listen(port.fd, 1);
    const Deadline limit = deadline();
    if (!readableBefore(port.fd, limit)) {
        ADD_FAILURE() << "movra-send did not connect within " << runLimitSeconds << " s";
        return "";
    }
    return readToEnd(accept(port.fd, nullptr, nullptr), limit);
}

std::string summary(long long commands, size_t bytes)
{
    return "sent " + std::to_string(commands) + " commands, " + std::to_string(bytes) +
           " bytes in ";
}

TEST(Send, RetriesUntilTheServerListensThenDeliversEveryByte)
{
    TempDir dir;
    std::string drawing;
    for (int i = 0; i < 20000; ++i)
        drawing +=
            "R " + std::to_string(i % 512) + " 0 511 " + std::to_string(i % 300) + " 1 2 3\n";
    drawing += "F"; // no final line feed: one is added so the server runs it
    const std::string file = dir.write("drawing.txt", drawing);

    Port port;
    Server s = start({"--port", port.text(), "--wait", "20", file});
    sleepMs(400);
    EXPECT_TRUE(running(s)) << "gave up while the port refused connections";
    const std::string received = receiveAll(port);
    const Result r = finish(s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, drawing + "\n");
    EXPECT_NE(r.err.find(summary(20001, drawing.size() + 1)), std::string::npos) << r.err;
}

struct DeliveryCase {
    const char *name;
    std::vector<std::string> args; // "@a" and "@b" stand for files a and b
    std::string stdinText;
    std::string expected;
    long long commands;
};

TEST(Send, SendsFilesAndStandardInputInTheOrderGiven)
{
    const std::string a = "C\nR 1 2 3 4 5 6 7\n", b = "P 9 9 9 9 9\r\rF\n";
    const DeliveryCase cases[] = {
        {"standard input by default", {}, "C\nF", "C\nF\n", 2},
        {"dash is standard input, between files", {"@b", "-", "@a"}, "Z\n", b + "Z\n" + a, 5},
        {"other terminators and empty lines",
         {"-"},
         std::string("\n\nC\r\n\0F\0", 8),
         std::string("\n\nC\r\n\0F\0", 8),
         2},
        {"one-pixel picture fills the canvas",
         {"--image", "@p", "@a"},
         "",
         "R 0 0 511 511 10 20 30\nF\n" + a,
         4},
        {"empty input sends nothing", {"-"}, "", "", 0},
    };
    for (const DeliveryCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string files[] = {dir.write("a", a), dir.write("b", b),
                                     dir.write("p", std::string("P6 1 1 255\n\x0a\x14\x1e", 14))};
        std::vector<std::string> args;
        Port port;
        args = {"--port", port.text()};
        for (const std::string &arg : c.args)
            args.push_back(arg == "@a"   ? files[0]
                           : arg == "@b" ? files[1]
                           : arg == "@p" ? files[2]
                                         : arg);
        Server s = start(args, dir.write("stdin", c.stdinText));
        const std::string received = receiveAll(port);
        const Result r = finish(s);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(received, c.expected);
        EXPECT_NE(r.err.find(summary(c.commands, c.expected.size())), std::string::npos) << r.err;
    }
}

struct FailureCase {
    const char *name;
    std::vector<std::string> args; // "@port" is a port that refuses, "@dir" a directory
    int status;
    std::string message;
};

TEST(Send, FailsClearlyWithItsOwnStatus)
{
    const FailureCase cases[] = {
        {"refused connection",
         {"--port", "@port", "--wait", "0.3", "-"},
         4,
         "cannot connect to localhost port @port: Connection refused"},
        {"missing file",
         {"--port", "@port", "@dir/none.txt"},
         1,
         "cannot read @dir/none.txt: No such file or directory"},
        {"directory", {"--port", "@port", "@dir"}, 1, "cannot read @dir: Is a directory"},
        {"missing picture",
         {"--port", "@port", "--image", "@dir/none.png"},
         1,
         "cannot read @dir/none.png: No such file or directory"},
        {"text as picture",
         {"--port", "@port", "--image", "@dir/stdin"},
         1,
         "@dir/stdin: not a PNG, JPEG or binary PPM file"},
        {"port out of range", {"--port", "70000"}, 2, "invalid port: 70000"},
        {"wait not a number", {"--wait", "soon"}, 2, "invalid wait: soon"},
        {"timeout zero", {"--timeout", "0"}, 2, "invalid timeout: 0"},
        {"standard input twice",
         {"--port", "@port", "-", "@dir/stdin", "-"},
         2,
         "standard input (-) given more than once"},
        {"picture and text both from standard input",
         {"--port", "@port", "--image", "-", "-"},
         2,
         "standard input (-) given more than once"},
        // By its name, at the start of the line, not by the path it was
        // started by; in one line.
        {"unknown option",
         {"--colour"},
         2,
         "\nmovra-send: unknown option '--colour'; see movra-send --help\n"},
        {"unknown letter among others, after an option's argument",
         {"--wait=1", "-xq"},
         2,
         "\nmovra-send: unknown option '-x'; see movra-send --help\n"},
        {"option without its argument",
         {"--port"},
         2,
         "\nmovra-send: option '--port' requires an argument; see movra-send --help\n"},
        {"letter without its argument",
         {"-w"},
         2,
         "\nmovra-send: option '-w' requires an argument; see movra-send --help\n"},
        {"help", {"--help"}, 0, "Usage: movra-send"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Port port;
        auto expand = [&](std::string s) {
            for (const auto &[key, value] :
                 {std::pair<std::string, std::string>{"@port", port.text()}, {"@dir", dir.path}})
                for (size_t at; (at = s.find(key)) != std::string::npos;)
                    s.replace(at, key.size(), value);
            return s;
        };
        std::vector<std::string> args;
        for (const std::string &arg : c.args)
            args.push_back(expand(arg));
        const Result r = run(args, dir.write("stdin", "C\n"));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(("\n" + r.err + r.out).find(expand(c.message)), std::string::npos)
            << r.err << r.out;
    }
}

// "--" ends the options: after it a name that begins with "-" is a file,
// and "-" is still standard input. Before it such a name is an option
// movra-send has not got, and nothing is read or sent.
TEST(Send, DoubleDashEndsTheOptions)
{
    TempDir dir;
    dir.write("-a", "C\n");
    dir.write("--image", "F\n");
    const std::string stdinPath = dir.write("stdin", "P 1 2 3 4 5\n");
    // In the directory, so that the names stand as they are.
    const std::string inDir = "cd \"$0\" && exec \"$@\"";
    {
        Port port;
        listen(port.fd, 1);
        Server s =
            start({"/bin/sh", "-c", inDir, dir.path, MOVRA_SEND, "--port", port.text(), "-a"},
                  stdinPath, true);
        const Result r = finish(s);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "movra-send: unknown option '-a'; see movra-send --help\n");
        pollfd p{port.fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "movra-send connected";
    }
    Port port;
    Server s = start({"/bin/sh", "-c", inDir, dir.path, MOVRA_SEND, "--port", port.text(), "--",
                      "-a", "--image", "-"},
                     stdinPath, true);
    const std::string received = receiveAll(port);
    const Result r = finish(s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, "C\nF\nP 1 2 3 4 5\n");
}

TEST(Send, UnknownHostFailsAtOnce)
{
    // In a network namespace of its own the lookup cannot leave the machine.
    std::string error;
    ASSERT_TRUE(enterPrivateNetwork(error)) << error;
    const Result r = run({"--host", "no-such-host.invalid", "--wait", "20", "-"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("movra-send: cannot resolve host no-such-host.invalid: "),
              std::string::npos)
        << r.err;
}

// ---- stand-in servers -------------------------------------------------------

// How a stand-in treats the one client it takes.
enum class Peer {
    readsAllCloses,      // as the server does: reads to the end, then closes
    queued,              // listens but never accepts, as behind another client
    neverReads,          // accepts and reads nothing
    readsAllNeverCloses, // reads to the end and keeps the connection
    closesAtOnce,
    resetsAtOnce,
    readsFiveResets,
    readsFiveCloses,
    sendsBack,   // reads to the end, sending bytes all the while, and keeps it
    fullBacklog, // its one place for a connection not yet accepted is taken
};

// A stand-in server on a free loopback port, on a thread of its own. A
// stand-in that holds the connection (queued, neverReads,
// readsAllNeverCloses, sendsBack) does so until release(): then a queued
// one is served as the server would, and the others close it as it stands.
class StandIn {
public:
    explicit StandIn(Peer peer) : peer(peer)
    {
        if (pipe2(stopFds, O_CLOEXEC) != 0)
            ADD_FAILURE() << errnoText("pipe");
        if (peer == Peer::fullBacklog) {
            listen(port.fd, 0);
            filler = connectClient(runLimitMs, port.number);
            return;
        }
        listen(port.fd, 1);
        thread = std::thread([this] { serve(); });
    }
    ~StandIn()
    {
        release();
        if (thread.joinable())
            thread.join();
        closeClient(filler);
        close(stopFds[0]);
        close(stopFds[1]);
    }
    std::string portText() const { return port.text(); }
    void release()
    {
        if (!released && write(stopFds[1], "x", 1) == 1)
            released = true;
    }
    // What it read; safe once the stand-in is released and done.
    std::string received()
    {
        release();
        if (thread.joinable())
            thread.join();
        return data;
    }

private:
    // Waits for `fd` to have `events`, or for release(); false on release.
    bool waitFor(int fd, short events)
    {
        pollfd p[2] = {{fd, events, 0}, {stopFds[0], POLLIN, 0}};
        const Deadline limit = deadline();
        while (msLeft(limit) > 0) {
            if (poll(p, 2, msLeft(limit)) > 0)
                return !(p[1].revents & POLLIN);
        }
        return false;
    }
    // Reads up to `most` bytes into data, or to the end; false at release.
    bool readUpTo(int client, size_t most)
    {
        char buffer[65536];
        while (most > 0) {
            if (!waitFor(client, POLLIN))
                return false;
            const ssize_t n = read(client, buffer, std::min(sizeof buffer, most));
            if (n <= 0)
                return true;
            data.append(buffer, size_t(n));
            most -= size_t(n);
        }
        return true;
    }
    void holdUntilReleased() { waitFor(-1, 0); }
    // Reads to the end while sending whenever the socket takes more.
    void readAndSend(int client)
    {
        const std::string chatter(65536, '?');
        bool ended = false;
        for (;;) {
            pollfd p[2] = {{client, short(POLLOUT | (ended ? 0 : POLLIN)), 0},
                           {stopFds[0], POLLIN, 0}};
            if (poll(p, 2, runLimitMs) <= 0 || (p[1].revents & POLLIN))
                return;
            if (p[0].revents & POLLIN) {
                char buffer[65536];
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n > 0)
                    data.append(buffer, size_t(n));
                ended = n <= 0;
            }
            if ((p[0].revents & POLLOUT) &&
                send(client, chatter.data(), chatter.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN)
                return;
        }
    }
    void serve()
    {
        if (peer == Peer::queued) {
            holdUntilReleased();
            const int client = accept(port.fd, nullptr, nullptr);
            data = readToEnd(client, deadline());
            return;
        }
        if (!waitFor(port.fd, POLLIN))
            return;
        const int client = accept(port.fd, nullptr, nullptr);
        switch (peer) {
        case Peer::readsAllCloses:
            readUpTo(client, std::string::npos);
            break;
        case Peer::readsAllNeverCloses:
            if (readUpTo(client, std::string::npos))
                holdUntilReleased();
            break;
        case Peer::neverReads:
            holdUntilReleased();
            break;
        case Peer::closesAtOnce:
            break;
        case Peer::resetsAtOnce:
            resetClient(client);
            return;
        case Peer::readsFiveResets:
            readUpTo(client, 5);
            resetClient(client);
            return;
        case Peer::readsFiveCloses:
            readUpTo(client, 5);
            break;
        case Peer::sendsBack:
            readAndSend(client);
            break;
        case Peer::queued:
        case Peer::fullBacklog:
            break;
        }
        close(client);
    }

    const Peer peer;
    Port port;
    int stopFds[2] = {-1, -1};
    bool released = false;
    int filler = -1; // the connection that fills a full backlog
    std::thread thread;
    std::string data;
};

// What movra-send draws in the rows below: a few bytes, or tens of MB.
const std::string smallInput = "C\nR 0 0 511 511 255 0 0\nF\n";

struct Inputs {
    TempDir dir;
    std::string small = smallInput;
    std::string large;
    std::string smallFile, largeFile;
    Inputs()
    {
        for (int i = 0; large.size() < (24u << 20); ++i)
            large +=
                "R " + std::to_string(i % 512) + " 7 511 400 " + std::to_string(i % 256) + " 0 0\n";
        smallFile = dir.write("small", small);
        largeFile = dir.write("large", large);
    }
};

size_t commandsIn(const std::string &text)
{
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

struct PeerCase {
    const char *name;
    Peer peer;
    bool large;
    std::vector<std::string> options;
    // When given, the stand-in holds the connection until movra-send says
    // this (and is still running), then is released.
    std::string heldUntil;
    int status;
    std::vector<std::string> messages; // on standard error; "@port" is the stand-in's
    bool idle = false; // the wait must cost little CPU (below half the time it took)
};

const std::string written = " bytes written: ";
const std::string notTaken = "movra-send: the server has taken nothing for 1 s: it may be serving "
                             "another client";
const std::string notClosed = "movra-send: every byte is at the server, but it has not closed the "
                              "connection for 1 s: it may be serving another client";
const std::string gaveUpNotTaken = "movra-send: gave up: the server took nothing for 1 s (";
const std::string gaveUpNotClosed = "movra-send: gave up: every byte is at the server, but it did "
                                    "not close the connection within 1 s (";

void runPeerCases(const std::vector<PeerCase> &cases)
{
    Inputs inputs;
    for (const PeerCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.large ? ", large input" : ", small input"));
        const std::string &input = c.large ? inputs.large : inputs.small;
        StandIn standIn(c.peer);
        std::vector<std::string> args = {"--port", standIn.portText()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.large ? inputs.largeFile : inputs.smallFile);
        const Clock::time_point started = Clock::now();
        Server s = start(args);
        if (!c.heldUntil.empty()) {
            EXPECT_TRUE(waitForErrors(s, c.heldUntil, runLimitMs)) << s.errors;
            EXPECT_TRUE(running(s)) << "ended before the stand-in let go";
            standIn.release();
        }
        const Result r = finish(s);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        EXPECT_EQ(r.status, c.status) << r.err;
        auto expand = [&](std::string m) {
            for (size_t at; (at = m.find("@port")) != std::string::npos;)
                m.replace(at, 5, standIn.portText());
            return m;
        };
        for (const std::string &m : c.messages)
            EXPECT_NE(r.err.find(expand(m)), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.err.find(summary(commandsIn(input), input.size())), std::string::npos)
                << r.err;
            const std::string received = standIn.received();
            EXPECT_TRUE(received == input)
                << received.size() << " of " << input.size() << " bytes arrived";
        }
        if (c.status == 5) {
            EXPECT_NE(r.err.find("movra-send: connection lost after "), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("movra-send: sent "), std::string::npos) << r.err;
        }
        // Not a speed limit: spinning takes all of a core, a wait almost
        // none, and a busy machine can only lower the share.
        if (c.idle) {
            EXPECT_LT(r.cpuSeconds, seconds / 2) << r.cpuSeconds << " s of CPU in " << seconds;
        }
    }
}

// Exit 0 only when the server has read everything: an orderly end of the
// stream once every byte was taken. Any reset, before or after the end,
// is a lost connection, however much the kernels had buffered.
TEST(Send, SuccessOnlyWhenTheServerReadEverything)
{
    std::vector<PeerCase> cases;
    for (const bool large : {false, true}) {
        cases.push_back(
            {"reads everything and closes", Peer::readsAllCloses, large, {}, "", 0, {}});
        cases.push_back({"closes at once", Peer::closesAtOnce, large, {}, "", 5, {}});
        cases.push_back({"resets at once", Peer::resetsAtOnce, large, {}, "", 5, {}});
        cases.push_back(
            {"reads 5 bytes, then resets", Peer::readsFiveResets, large, {}, "", 5, {}});
        cases.push_back(
            {"reads 5 bytes, then closes", Peer::readsFiveCloses, large, {}, "", 5, {}});
        cases.push_back(
            {"never reads, then closes",
             Peer::neverReads,
             large,
             {},
             large ? notTaken : notClosed,
             5,
             {large ? written : "after " + std::to_string(smallInput.size()) + written}});
        cases.push_back({"reads everything, then closes late",
                         Peer::readsAllNeverCloses,
                         large,
                         {},
                         notClosed,
                         0,
                         {}});
    }
    runPeerCases(cases);
}

// Waits for the server are explained once they pass a second, and bounded
// by --timeout, which bytes from the server do not put off.
TEST(Send, WaitsForTheServerAreExplainedAndBounded)
{
    std::vector<PeerCase> cases;
    for (const bool large : {false, true}) {
        const std::string stall = large ? notTaken : notClosed;
        const std::string gaveUp = large ? gaveUpNotTaken : gaveUpNotClosed;
        cases.push_back(
            {"queued behind another client, then served", Peer::queued, large, {}, stall, 0, {}});
        cases.push_back({"queued, with a timeout",
                         Peer::queued,
                         large,
                         {"--timeout", "1"},
                         "",
                         6,
                         {stall, gaveUp}});
        cases.push_back({"never reads, with a timeout",
                         Peer::neverReads,
                         large,
                         {"--timeout", "1"},
                         "",
                         6,
                         {stall, gaveUp}});
        cases.push_back({"sends bytes back",
                         Peer::sendsBack,
                         large,
                         {"--timeout", "1"},
                         "",
                         6,
                         {"movra-send: the server sends data, which movra never does: it may not "
                          "be a movra server (the data is dropped)\n",
                          gaveUpNotClosed},
                         true});
    }
    cases.push_back(
        {"reads everything, never closes",
         Peer::readsAllNeverCloses,
         false,
         {"--timeout", "1"},
         "",
         6,
         {notClosed, gaveUpNotClosed + std::to_string(smallInput.size()) + " bytes written)"},
         true});
    cases.push_back({"a full backlog",
                     Peer::fullBacklog,
                     false,
                     {"--wait", "1.5"},
                     "",
                     4,
                     {"movra-send: waiting for the server to accept the connection on localhost "
                      "port @port\n",
                      "movra-send: cannot connect to localhost port @port: Connection timed out"}});
    runPeerCases(cases);
}

// ---- input ----------------------------------------------------------------

// A listener that is never accepted from: connections complete in its
// backlog, as they do behind another client of the real server.
struct Queue {
    Port port;
    Queue() { listen(port.fd, 16); }
    // True when no connection has reached it.
    bool untouched() const
    {
        pollfd p{port.fd, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
};

struct LongCase {
    const char *name;
    std::vector<std::string> files; // contents, given in order
    std::string stdinText;          // read when a file is "-"
    std::string message;            // "" when everything is sent
};

// Sends the case's files, in order, to a listener that is never accepted
// from: everything arrives where the case has no message; otherwise
// nothing is connected and the one line on standard error holds the
// message ("@N" at its start: the path of file N).
void expectSentOrRefusedBeforeConnecting(const LongCase &c)
{
    TempDir dir;
    Queue queue;
    std::vector<std::string> args = {"--port", queue.port.text()};
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.files.size(); ++i) {
        paths.push_back(dir.write("f" + std::to_string(i), c.files[i]));
        args.push_back(c.files[i] == "-" ? "-" : paths.back());
    }
    Server s = start(args, dir.write("stdin", c.stdinText));
    if (c.message.empty()) {
        const std::string received = receiveAll(queue.port);
        const Result r = finish(s);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string all;
        for (const std::string &f : c.files)
            all += f == "-" ? c.stdinText : f;
        EXPECT_EQ(received.substr(0, all.size()), all);
        return;
    }
    const Result r = finish(s);
    std::string message = c.message;
    if (message[0] == '@')
        message = paths[static_cast<size_t>(message[1] - '0')] + message.substr(2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("movra-send: " + message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(queue.untouched()) << "connected before refusing";
}

TEST(Send, CommandTooLongInAFileRefusedBeforeConnectingNamingFileAndLine)
{
    const std::string longest(510, 'x'), tooLong(511, 'x');
    const LongCase cases[] = {
        {"longest command sent", {"C\n" + longest + "\n" + longest}, "", ""},
        {"too long on line 4",
         {"C\n\nF\n" + tooLong + "\nF\n"},
         "",
         "@0:4: command longer than 510 characters"},
        {"too long without a line feed",
         {"C\n" + tooLong},
         "",
         "@0:2: command longer than 510 characters"},
        {"carriage returns end commands too", {"C\r" + longest + "\r" + longest + "\r"}, "", ""},
        {"zero byte ends a command", {longest + std::string(1, '\0') + longest}, "", ""},
        {"second file, nothing sent",
         {"C\n", "F\n" + tooLong},
         "",
         "@1:2: command longer than 510"},
        {"standard input file",
         {"C\n", "-"},
         "F\n" + tooLong + "\n",
         "standard input:2: command longer"},
    };
    for (const LongCase &c : cases) {
        SCOPED_TRACE(c.name);
        expectSentOrRefusedBeforeConnecting(c);
    }
}

// A PNG or JPEG signature begins with a byte that begins no command, so a
// file that begins with one is a picture given without --image: refused
// before connecting, in one line that points to --image. Anything short of
// a whole signature, and a PPM's magic, which can begin a pixel command, is
// sent as it is.
TEST(Send, PictureGivenAsCommandsRefusedBeforeConnecting)
{
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        jpeg("\xff\xd8\xff\xe0\0\x10JFIF", 10);
    const std::string pngRefused = ": a PNG picture, not commands; draw it with --image";
    const LongCase cases[] = {
        {"PNG file", {png}, "", "@0" + pngRefused},
        {"JPEG file", {jpeg}, "", "@0: a JPEG picture, not commands; draw it with --image"},
        {"PNG after a text file, nothing sent", {"C\n", png}, "", "@1" + pngRefused},
        {"standard input from a PNG file", {"-"}, png, "standard input" + pngRefused},
        {"PNG signature with its last byte wrong", {png.substr(0, 7) + "x\nF\n"}, "", ""},
        {"the start of a PNG signature alone", {png.substr(0, 3)}, "", ""},
        {"two bytes of a JPEG signature, then commands", {jpeg.substr(0, 2) + " F\nC\n"}, "", ""},
        {"a binary PPM's magic begins a pixel command", {"P6 10 20 255 0 0\nF\n"}, "", ""},
        {"a plain PPM's too", {"P3\n1 1\n255\n"}, "", ""},
    };
    for (const LongCase &c : cases) {
        SCOPED_TRACE(c.name);
        expectSentOrRefusedBeforeConnecting(c);
    }
}

// Inputs that are not regular files are read once, as they are sent: the
// command that is too long is cut before its 511th character, so the
// server, seeing the end of the stream, drops it unfinished instead of
// dropping the client.
TEST(Send, CommandTooLongInAStreamNeverReachesTheServerWhole)
{
    const std::string before = "C\nF\n", tooLong(5000, 'y');
    const struct {
        const char *name;
        std::string script; // $0 is movra-send, $1 the input file, $2 the port
        std::string input;  // as it is named in the message
    } cases[] = {
        {"standard input from a pipe", "cat \"$1\" | exec \"$0\" --port \"$2\"", "standard input"},
        {"/dev/stdin from a pipe", "cat \"$1\" | exec \"$0\" --port \"$2\" /dev/stdin",
         "/dev/stdin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Port port;
        const std::string file = dir.write("input", before + tooLong + "\nP 1 1 1 1 1\n");
        Server s =
            start({"/bin/sh", "-c", c.script, MOVRA_SEND, file, port.text()}, "/dev/null", true);
        const std::string received = receiveAll(port);
        const Result r = finish(s);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("movra-send: " + c.input + ":3: command longer than 510 characters"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(received.substr(0, before.size()), before);
        EXPECT_LE(received.size(), before.size() + 510) << "a command too long reached the server";
        EXPECT_EQ(received.find('\n', before.size()), std::string::npos);
    }
}

// From a pipe the signature may come in pieces: its first bytes are held
// back until it is whole, and then nothing of that input is sent; what
// comes before it in the order given has been. Bytes that turn out to
// begin no signature are sent as they came.
TEST(Send, PictureFromAStreamRefusedBeforeAnyOfItIsSent)
{
    const std::string refused = ": a PNG picture, not commands; draw it with --image\n";
    const struct {
        const char *name;
        std::string script; // $0 is movra-send, $1 a file of commands, $2 the port
        std::string received;
        std::string error; // "" where it is all sent
    } cases[] = {
        {"the signature in pieces on standard input",
         "{ printf '\\211P'; sleep 0.3; printf 'NG\\r\\n\\032'; sleep 0.3; printf '\\nIHDR'; } | "
         "exec \"$0\" --port \"$2\"",
         "", "movra-send: standard input" + refused},
        {"after a file of commands, from a pipe named by its path",
         "printf '\\211PNG\\r\\n\\032\\n' | exec \"$0\" --port \"$2\" \"$1\" /dev/stdin", "C\n",
         "movra-send: /dev/stdin" + refused},
        {"the start of a signature, then the end of the stream",
         "printf '\\211PN' | exec \"$0\" --port \"$2\"", "\x89PN\n", ""},
        {"the start of a signature in pieces, then commands",
         "{ printf '\\377'; sleep 0.3; printf '\\330 F\\nC\\n'; } | exec \"$0\" --port \"$2\"",
         "\xff\xd8 F\nC\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Port port;
        const std::string file = dir.write("commands", "C\n");
        Server s =
            start({"/bin/sh", "-c", c.script, MOVRA_SEND, file, port.text()}, "/dev/null", true);
        const std::string received = receiveAll(port);
        const Result r = finish(s);
        EXPECT_EQ(received, c.received);
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.error);
        }
    }
}

TEST(Send, EachFileOpenedAtItsTurnSoManyFitFewDescriptors)
{
    TempDir dir;
    Port port;
    const int fileCount = 300;
    // The shell lowers the limit for movra-send alone.
    std::vector<std::string> args = {"/bin/sh",  "-c",     "ulimit -n 64 && exec \"$0\" \"$@\"",
                                     MOVRA_SEND, "--port", port.text()};
    std::string expected;
    for (int i = 0; i < fileCount; ++i) {
        const std::string line = "file-" + std::to_string(i) + "\n";
        args.push_back(dir.write("f" + std::to_string(i), line));
        expected += line;
    }
    Server s = start(args, "/dev/null", true);
    const std::string received = receiveAll(port);
    const Result r = finish(s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, expected);
    EXPECT_NE(r.err.find(summary(fileCount, expected.size())), std::string::npos) << r.err;
}

TEST(Send, WaitForAServerNotListeningYetIsExplained)
{
    TempDir dir;
    Port port;
    Server s = start({"--port", port.text(), "--wait", "20", dir.write("a", "C\n")});
    EXPECT_TRUE(waitForErrors(
        s, "movra-send: waiting for the server to listen on localhost port " + port.text(),
        runLimitMs))
        << s.errors;
    const std::string received = receiveAll(port);
    const Result r = finish(s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, "C\n");
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "progress drawn on a file";
}

TEST(Send, ProgressOnATerminal)
{
    TempDir dir;
    Port port;
    std::string drawing;
    for (int i = 0; i < 200000; ++i)
        drawing += "P " + std::to_string(i % 512) + " 1 2 3 4\n";
    const std::string file = dir.write("drawing", drawing);
    int master = -1, terminal = -1;
    char terminalName[256];
    ASSERT_EQ(openpty(&master, &terminal, terminalName, nullptr, nullptr), 0);
    // Standard error is the terminal, opened by the shell that runs it.
    Server s = start({"/bin/sh", "-c", "exec \"$1\" --port \"$2\" \"$3\" 2>\"$0\"", terminalName,
                      MOVRA_SEND, port.text(), file},
                     "/dev/null", true);
    close(terminal);
    const std::string received = receiveAll(port);
    std::string shown;
    char buffer[4096];
    ssize_t n;
    // The terminal's end reads EIO once the sender has gone.
    while (readableBefore(master, deadline()) && (n = read(master, buffer, sizeof buffer)) > 0)
        shown.append(buffer, static_cast<size_t>(n));
    close(master);
    const Result r = finish(s);
    EXPECT_EQ(r.status, 0) << shown << r.err;
    EXPECT_EQ(received, drawing);
    const std::string total = std::to_string(drawing.size());
    EXPECT_NE(shown.find("\r\033[Kmovra-send: sent "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" of " + total + " bytes"), std::string::npos) << shown;
    EXPECT_NE(shown.find("movra-send: " + summary(200000, drawing.size())), std::string::npos)
        << shown;
}

} // namespace
