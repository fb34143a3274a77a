// movra-life's arguments, read as movra-send reads its own: a port or a
// generation count that is not a number is a usage error in one line, a
// host that cannot be resolved is told in movra-send's words with its
// status; and numbers that are right are taken. The real binary, against a
// loopback listener that shows whether it connected.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net.h"
#include "process.h"

namespace {

constexpr int runLimitMs = 30000;

struct Ended {
    int status = -1;
    std::string out, err;
};

Ended run(const std::string &path, const std::vector<std::string> &args)
{
    Ended r;
    Server program;
    std::string error;
    if (!startProgram(path, args, {}, program, error)) {
        ADD_FAILURE() << error;
        return r;
    }
    std::vector<std::string> lines;
    if (!readAllLines(program, runLimitMs, lines) || !waitForExit(program, runLimitMs, r.status))
        ADD_FAILURE() << path << " did not end";
    stopServer(program); // reads what is left of standard error
    for (const std::string &line : lines)
        r.out += line + "\n";
    r.err = program.errors;
    return r;
}

struct ArgumentCase {
    const char *name;
    std::vector<std::string> args; // "@port" is the listener's port
    std::string error;             // all of standard error
};

// Each is status 2 with one line, and no connection is tried.
TEST(Life, WrongArgumentsAreUsageErrorsInOneLine)
{
    const ArgumentCase cases[] = {
        {"generations a word", {"127.0.0.1", "@port", "abc"}, "invalid generation count: abc"},
        {"generations after a number",
         {"127.0.0.1", "@port", "12abc"},
         "invalid generation count: 12abc"},
        {"generations empty", {"127.0.0.1", "@port", ""}, "invalid generation count: "},
        {"generations beyond an int",
         {"127.0.0.1", "@port", "99999999999"},
         "invalid generation count: 99999999999"},
        {"port a word", {"127.0.0.1", "notaport"}, "invalid port: notaport"},
        {"port zero", {"127.0.0.1", "0", "1"}, "invalid port: 0"},
        {"port out of range", {"127.0.0.1", "70000", "1"}, "invalid port: 70000"},
        {"port after a number", {"127.0.0.1", "@portx", "1"}, "invalid port: @portx"},
        {"negative generations, an option it has not got",
         {"127.0.0.1", "@port", "-5"},
         "unknown option '-5'; see movra-life --help"},
    };
    for (const ArgumentCase &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackListener server;
        ASSERT_GE(server.fd, 0) << errnoText("listen");
        auto expand = [&](std::string s) {
            for (size_t at; (at = s.find("@port")) != std::string::npos;)
                s.replace(at, 5, server.text());
            return s;
        };
        std::vector<std::string> args;
        for (const std::string &arg : c.args)
            args.push_back(expand(arg));
        const Ended r = run(MOVRA_LIFE, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "movra-life: " + expand(c.error) + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(server.connected()) << "movra-life connected";
    }
}

// Numbers that are right are taken: no generation draws nothing but
// connects, one draws one frame, shown with F.
TEST(Life, RightNumbersAreTaken)
{
    for (const char *generations : {"0", "1"}) {
        SCOPED_TRACE(generations);
        LoopbackListener server;
        ASSERT_GE(server.fd, 0) << errnoText("listen");
        Server program;
        std::string error;
        ASSERT_TRUE(
            startProgram(MOVRA_LIFE, {"127.0.0.1", server.text(), generations}, {}, program, error))
            << error;
        pollfd p{server.fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, runLimitMs), 1) << "movra-life did not connect";
        const int client = accept(server.fd, nullptr, nullptr);
        ASSERT_GE(client, 0) << errnoText("accept");
        std::string received;
        char buffer[65536];
        for (ssize_t n; (n = read(client, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(n));
        close(client);
        int status = -1;
        ASSERT_TRUE(waitForExit(program, runLimitMs, status));
        stopServer(program);
        EXPECT_EQ(status, 0) << program.errors;
        EXPECT_EQ(program.errors, "");
        const size_t frames =
            static_cast<size_t>(std::count(received.begin(), received.end(), 'F'));
        EXPECT_EQ(frames, std::string(generations) == "0" ? 0u : 1u) << received.substr(0, 200);
        if (frames == 1) {
            EXPECT_EQ(received.substr(received.size() - 2), "F\n");
        }
    }
}

// movra-life and movra-send tell a host that cannot be resolved in the
// same words, after their names, with the same status.
TEST(Life, UnknownHostToldAsMovraSendTellsIt)
{
    // In a network namespace of its own the lookup cannot leave the machine.
    std::string error;
    ASSERT_TRUE(enterPrivateNetwork(error)) << error;
    const std::string host = "no-such-host.invalid";
    const Ended life = run(MOVRA_LIFE, {host});
    const Ended send = run(MOVRA_SEND, {"--host", host, "--wait", "20", "/dev/null"});
    const std::string said = "cannot resolve host " + host + ": ";
    EXPECT_EQ(life.status, 3);
    EXPECT_EQ(send.status, 3);
    ASSERT_EQ(life.err.rfind("movra-life: " + said, 0), 0u) << life.err;
    ASSERT_EQ(send.err.rfind("movra-send: " + said, 0), 0u) << send.err;
    EXPECT_EQ(life.err.substr(life.err.find(':')), send.err.substr(send.err.find(':')));
    EXPECT_EQ(std::count(life.err.begin(), life.err.end(), '\n'), 1) << life.err;
}

} // namespace
