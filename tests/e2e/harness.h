// Drives the real movra binary the way a user meets it: a private network
// namespace (so port 3124 is ours alone), a private Xvfb, the program's
// report lines on a pipe, TCP clients on 127.0.0.1:3124, and the picture read
// back from the X server. The pieces are the support library's; this adds
// the program under test, the sync with it, and the GTest fixture.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net.h"
#include "picture_model.h"
#include "process.h"
#include "protocol.h"
#include "xserver.h"

using protocol::canvasSize;

// Report lines as the program prints them, without the line feed.
const std::string establishedLine = protocol::established;
const std::string closedLine = protocol::closed;
const std::string tooLongLine = protocol::tooLong;

// The unknown-command report for a command of printable characters.
std::string unknownLine(const std::string &command);

// Starts MOVRA_BINARY with `args` as startProgram does (set DISPLAY in env).
bool startServer(const std::vector<std::string> &args, const std::vector<std::string> &env,
                 Server &server, std::string &error);

// Names each case of a parameterized suite by its `name` member, for
// INSTANTIATE_TEST_SUITE_P.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return info.param.name;
    }
};

// ---- the fixture -------------------------------------------------------------

// Each test gets its own network namespace and Xvfb. start() runs movra on
// that display and waits for its window; teardown kills whatever is left
// and shows the program's standard error when the test failed.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts movra with args and extra env, then waits for its window to
    // show and for the first frame (black) to reach the screen.
    bool start(const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {});
    // Starts the program afresh on this test's X server, waits for its
    // window and serves one client that connects and goes, so that its loop
    // surely runs; a failure names the round.
    bool startServingAfresh(int round);
    // Connects a client and waits for "Connection Established."; the lines
    // reported before it go to `before` when given. -1 on failure.
    int connect(std::vector<std::string> *before = nullptr);
    // Connects a client, sends it commands and waits until the program has
    // carried them out (the last one must be terminated); -1 on failure.
    int connectAndRun(const std::string &commands);
    // Polls the window until it shows `want` (a present reaches the X server
    // a moment after the command is carried out); fails with a description.
    ::testing::AssertionResult waitForImage(const Image &want, int timeoutMs = 5000);
    // Checks the window keeps showing `want` for `forMs`.
    ::testing::AssertionResult keepsImage(const Image &want, int forMs = 300);
    // Uncovers the window and waits until the program, with the client fd
    // connected, has taken the expose.
    bool expose(int fd);

    Xvfb xvfb;
    Server server;
    _XDisplay *display = nullptr;
    XWindowId window = 0;
    std::vector<int> clients; // closed at teardown
};

// The wake-ups of the program's main thread over countMs, after a moment
// for what it was doing to settle; -1 where they cannot be read. At rest it
// wakes for nothing: load on the machine makes it wait for a CPU, which adds
// no wake-up of its own.
long wakeUpsOver(pid_t pid, int countMs);

const int startTimeoutMs = 20000; // start-up under a sanitizer on a busy machine
const int lineTimeoutMs = 10000;
