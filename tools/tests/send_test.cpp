// The real movra-send binary against real listening sockets on ephemeral
// loopback ports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net.h"
#include "wait.h"

namespace {

using namespace support;

// A stuck sender is killed after this long and the test fails.
constexpr int runLimitSeconds = 30;

using Deadline = Clock::time_point;

Deadline deadline() { return deadlineAfter(runLimitSeconds * 1000); }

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

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Result {
    int status = -1;
    std::string out, err;
};

// movra-send running in the background, its input from `stdinPath`.
struct Sender {
    pid_t pid = -1;
    std::string outPath, errPath;
};

// With `command`, args[0] is the program to run instead of movra-send.
Sender start(const TempDir &dir, const std::vector<std::string> &args, const std::string &stdinPath,
             bool privateNetwork = false, bool command = false)
{
    Sender s;
    s.outPath = dir.path + "/stdout";
    s.errPath = dir.path + "/stderr";
    s.pid = fork();
    if (s.pid == 0) {
        if (privateNetwork && unshare(CLONE_NEWNET) != 0)
            _exit(126);
        const int in = open(stdinPath.c_str(), O_RDONLY);
        const int out = open(s.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(s.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        if (!command)
            argv.push_back(const_cast<char *>(MOVRA_SEND));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return s;
}

bool running(const Sender &s)
{
    int status;
    return waitpid(s.pid, &status, WNOHANG) == 0;
}

Result finish(const Sender &s)
{
    Result r;
    int status = 0;
    const Deadline limit = deadline();
    while (waitpid(s.pid, &status, WNOHANG) == 0) {
        if (msLeft(limit) == 0) {
            kill(s.pid, SIGKILL);
            waitpid(s.pid, &status, 0);
            ADD_FAILURE() << "movra-send did not finish";
            return r;
        }
        sleepMs(pollStepMs);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(s.outPath);
    r.err = readFile(s.errPath);
    return r;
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

// Accepts one client within the deadline; -1 (and a failure) if none came.
int acceptBefore(const Port &port, Deadline limit)
{
    if (!readableBefore(port.fd, limit)) {
        ADD_FAILURE() << "movra-send did not connect within " << runLimitSeconds << " s";
        return -1;
    }
    return accept(port.fd, nullptr, nullptr);
}

// Accepts one client, reads until it shuts its end, then closes, as the
// server does. A sender that never connects, or never ends, fails the test
// after runLimitSeconds instead of holding it.
std::string receiveAll(const Port &port)
{
    listen(port.fd, 1);
    const Deadline limit = deadline();
    const int client = acceptBefore(port, limit);
    EXPECT_GE(client, 0);
    std::string data;
    if (client < 0)
        return data;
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
    const Sender s = start(dir, {"--port", port.text(), "--wait", "20", file}, "/dev/null");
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
        const Sender s = start(dir, args, dir.write("stdin", c.stdinText));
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
        {"unknown option", {"--colour"}, 2, "Try 'movra-send --help'."},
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
        const Result r = finish(start(dir, args, dir.write("stdin", "C\n")));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE((r.err + r.out).find(expand(c.message)), std::string::npos) << r.err << r.out;
    }
}

TEST(Send, UnknownHostFailsAtOnce)
{
    // In a network namespace of its own the lookup cannot leave the machine.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private network namespace";
    TempDir dir;
    const Result r = finish(start(dir, {"--host", "no-such-host.invalid", "--wait", "20", "-"},
                                  dir.write("stdin", "C\n"), true));
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("movra-send: cannot resolve host no-such-host.invalid: "),
              std::string::npos)
        << r.err;
}

TEST(Send, LostConnectionEndsWithItsStatus)
{
    TempDir dir;
    Port port;
    listen(port.fd, 1);
    // An endless input: only the lost connection can end it.
    const Sender s = start(dir, {"--port", port.text(), "-"}, "/dev/zero");
    const Deadline limit = deadline();
    const int client = acceptBefore(port, limit);
    const bool sent = client >= 0 && readableBefore(client, limit);
    if (!sent) {
        // Its input never ends: it must not outlive the test.
        kill(s.pid, SIGKILL);
        waitpid(s.pid, nullptr, 0);
    }
    ASSERT_GE(client, 0);
    ASSERT_TRUE(sent) << "movra-send sent nothing within " << runLimitSeconds << " s";
    char byte;
    ASSERT_EQ(read(client, &byte, 1), 1);
    const linger reset{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(client);
    const Result r = finish(s);
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("movra-send: connection lost after "), std::string::npos) << r.err;
}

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

// Waits for a text in a file the sender writes; false after runLimitSeconds.
bool waitForText(const std::string &path, const std::string &text)
{
    const Deadline limit = deadline();
    while (readFile(path).find(text) == std::string::npos) {
        if (msLeft(limit) == 0)
            return false;
        sleepMs(2 * pollStepMs);
    }
    return true;
}

struct LongCase {
    const char *name;
    std::vector<std::string> files; // contents, given in order
    std::string stdinText;          // read when a file is "-"
    std::string message;            // "" when everything is sent
};

TEST(Send, CommandTooLongRefusedBeforeConnectingNamingFileAndLine)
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
        TempDir dir;
        Queue queue;
        std::vector<std::string> args = {"--port", queue.port.text()};
        std::vector<std::string> paths;
        for (size_t i = 0; i < c.files.size(); ++i) {
            paths.push_back(dir.write("f" + std::to_string(i), c.files[i]));
            args.push_back(c.files[i] == "-" ? "-" : paths.back());
        }
        const Sender s = start(dir, args, dir.write("stdin", c.stdinText));
        if (c.message.empty()) {
            const std::string received = receiveAll(queue.port);
            const Result r = finish(s);
            EXPECT_EQ(r.status, 0) << r.err;
            std::string all;
            for (const std::string &f : c.files)
                all += f;
            EXPECT_EQ(received.substr(0, all.size()), all);
            continue;
        }
        const Result r = finish(s);
        std::string message = c.message;
        if (message[0] == '@')
            message = paths[static_cast<size_t>(message[1] - '0')] + message.substr(2);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("movra-send: " + message), std::string::npos) << r.err;
        EXPECT_TRUE(queue.untouched()) << "connected before refusing";
    }
}

// Standard input from a pipe is read only as it is sent: the command that
// is too long is cut before its 511th character, so the server, seeing the
// end of the stream, drops it unfinished instead of dropping the client.
TEST(Send, CommandTooLongFromAPipeNeverReachesTheServerWhole)
{
    TempDir dir;
    Port port;
    const std::string before = "C\nF\n", tooLong(5000, 'y');
    const std::string file = dir.write("input", before + tooLong + "\nP 1 1 1 1 1\n");
    const Sender s = start(
        dir,
        {"/bin/sh", "-c", "cat \"$1\" | exec \"$0\" --port \"$2\"", MOVRA_SEND, file, port.text()},
        "/dev/null", false, true);
    const std::string received = receiveAll(port);
    const Result r = finish(s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("movra-send: standard input:3: command longer than 510 characters"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(received.substr(0, before.size()), before);
    EXPECT_LE(received.size(), before.size() + 510) << "a command too long reached the server";
    EXPECT_EQ(received.find('\n', before.size()), std::string::npos);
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
    const Sender s = start(dir, args, "/dev/null", false, true);
    const std::string received = receiveAll(port);
    const Result r = finish(s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, expected);
    EXPECT_NE(r.err.find(summary(fileCount, expected.size())), std::string::npos) << r.err;
}

TEST(Send, WaitBehindAnotherClientIsExplainedAndEndsAtTheTimeout)
{
    const std::string explained =
        "movra-send: waiting for the server to accept: another client may be connected";
    {
        SCOPED_TRACE("a server not listening yet is waited for, saying so");
        TempDir dir;
        Port port;
        const Sender s =
            start(dir, {"--port", port.text(), "--wait", "20", dir.write("a", "C\n")}, "/dev/null");
        EXPECT_TRUE(waitForText(dir.path + "/stderr",
                                "movra-send: waiting for the server to listen on localhost port " +
                                    port.text()));
        const std::string received = receiveAll(port);
        EXPECT_EQ(finish(s).status, 0);
        EXPECT_EQ(received, "C\n");
    }
    {
        SCOPED_TRACE("without a timeout it waits, saying why, until served");
        TempDir dir;
        Queue queue;
        const Sender s =
            start(dir, {"--port", queue.port.text(), dir.write("a", "C\nF\n")}, "/dev/null");
        EXPECT_TRUE(waitForText(dir.path + "/stderr", explained));
        EXPECT_TRUE(running(s));
        const std::string received = receiveAll(queue.port);
        const Result r = finish(s);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(received, "C\nF\n");
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << "progress drawn on a file";
    }
    const struct {
        const char *name;
        std::string input; // small enough for the socket's buffers, or not
    } cases[] = {{"in the final wait", "C\nF\n"}, {"while sending", std::string(64 << 20, '\n')}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Queue queue;
        const Result r = finish(
            start(dir, {"--port", queue.port.text(), "--timeout", "1.5", dir.write("a", c.input)},
                  "/dev/null"));
        EXPECT_EQ(r.status, 6);
        EXPECT_NE(r.err.find(explained), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("movra-send: gave up: the server took nothing for 1.5 seconds"),
                  std::string::npos)
            << r.err;
    }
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
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(terminal, 2);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execl(MOVRA_SEND, MOVRA_SEND, "--port", port.text().c_str(), file.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(terminal);
    const std::string received = receiveAll(port);
    std::string shown;
    char buffer[4096];
    ssize_t n;
    // The terminal's end reads EIO once the sender has gone.
    while ((n = read(master, buffer, sizeof buffer)) > 0)
        shown.append(buffer, static_cast<size_t>(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
    EXPECT_EQ(received, drawing);
    const std::string total = std::to_string(drawing.size());
    EXPECT_NE(shown.find("\r\033[Kmovra-send: sent "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" of " + total + " bytes"), std::string::npos) << shown;
    EXPECT_NE(shown.find("movra-send: " + summary(200000, drawing.size())), std::string::npos)
        << shown;
}

} // namespace
