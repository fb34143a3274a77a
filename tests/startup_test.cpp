// The start-up's reading of the window's size from the command line, on a
// table of argument vectors; and the main loop's wait, which SIGINT and
// SIGTERM end, and the grace timer they arm, at exit, in child processes that
// catch them as the program does.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "startup.h"

namespace {

struct SizeCase {
    std::vector<const char *> args; // after the program's name
    int width, height;
    std::string report;
};

void PrintTo(const SizeCase &c, std::ostream *out)
{
    for (const char *a : c.args)
        *out << '[' << a << ']';
}

class DisplaySizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(DisplaySizeTest, ReadsTwoArgumentsOnly)
{
    const SizeCase &c = GetParam();
    std::vector<char *> argv{const_cast<char *>("movra")};
    for (const char *a : c.args)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    int width = 512, height = 512;
    testing::internal::CaptureStdout();
    readDisplaySize(static_cast<int>(argv.size()) - 1, argv.data(), width, height);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arguments, DisplaySizeTest, testing::Values(
    SizeCase{{}, 512, 512, ""},
    SizeCase{{"640"}, 512, 512, ""},
    SizeCase{{"640", "480", "1"}, 512, 512, ""},
    SizeCase{{"640", "480"}, 640, 480, "Setting Display Resolution to 640 x 480\n"},
    SizeCase{{"0x280", "0x1e0"}, 640, 480, "Setting Display Resolution to 640 x 480\n"},
    SizeCase{{"010", "010"}, 8, 8, "Setting Display Resolution to 8 x 8\n"},
    SizeCase{{"wide", "480"}, 512, 480, "Setting Display Resolution to 512 x 480\n"},
    SizeCase{{" +700px", "-1"}, 700, -1, "Setting Display Resolution to 700 x -1\n"},
    SizeCase{{"", ""}, 512, 512, "Setting Display Resolution to 512 x 512\n"}));
// clang-format on

// How a child that waited ends: its exit status.
enum WaitEnd {
    returned = 10,    // the wait returned, with no ending asked for
    asked = 11,       // the wait returned with the ending asked for
    leftBlocked = 12, // the ending signals were still held back afterwards
    // 0: the grace timer ended the child, the wait never returned for the
    // signal.
};

// What the parent does to the child, which says it is about to wait by
// writing a byte.
enum class Poke { signal, write, nothing };

struct WaitCase {
    const char *name;
    bool signalFirst; // the child asks itself to end before it waits
    bool otherThread; // a thread of the child's may take the signal (see below)
    int timeoutMs;    // the wait's limit, -1 for none
    Poke poke;
    int status;
};

const WaitCase waitCases[] = {
    {"SignalEndsTheWait", false, false, -1, Poke::signal, asked},
    {"SignalBeforeTheWaitEndsItAtOnce", true, false, -1, Poke::nothing, asked},
    {"DescriptorEndsTheWait", false, false, -1, Poke::write, returned},
    {"LimitEndsTheWait", false, false, 50, Poke::nothing, returned},
    {"SignalTakenByAnotherThreadEndsTheWait", false, true, -1, Poke::signal, asked},
};

void PrintTo(const WaitCase &c, std::ostream *out) { *out << c.name; }

class EndingWait : public testing::TestWithParam<WaitCase> {};

// The child catches the signals as the program does, and waits on a pipe.
// With otherThread it holds the signals back itself until it waits, as the
// main thread does from its look at the request to the wait, while a
// thread of its own lets them through: the kernel then hands the signal to
// that thread.
[[noreturn]] void waitInChild(const WaitCase &c, int ready, int input)
{
    catchEndingSignals();
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    std::thread other;
    if (c.otherThread) {
        pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        other = std::thread([ending] {
            pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
            pause();
        });
    }
    if (c.signalFirst)
        raise(SIGTERM);
    if (write(ready, "r", 1) != 1)
        _exit(1);
    if (c.otherThread)
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the signal comes meanwhile
    pollfd fds = {input, POLLIN, 0};
    waitUnlessEnding(&fds, 1, c.timeoutMs);
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    if (!c.otherThread && (sigismember(&now, SIGINT) || sigismember(&now, SIGTERM)))
        _exit(leftBlocked);
    _exit(endingRequested() ? asked : returned);
}

TEST_P(EndingWait, EndsAsAsked)
{
    const WaitCase &c = GetParam();
    int ready[2], input[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(input), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        waitInChild(c, ready[1], input[0]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // The child is in its wait, or about to be.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (c.poke == Poke::signal) {
        kill(child, SIGTERM);
    } else if (c.poke == Poke::write) {
        ASSERT_EQ(write(input[1], "w", 1), 1);
    }
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done != child) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    for (int fd : {ready[0], ready[1], input[0], input[1]})
        close(fd);
    ASSERT_EQ(done, child) << "the wait never ended";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.status);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingWait, testing::ValuesIn(waitCases),
                         [](const testing::TestParamInfo<WaitCase> &info) {
                             return std::string(info.param.name);
                         });

// Where the child's witness writes how the grace timer stands at exit.
constexpr int witnessFd = 100;

// At exit, after the handlers registered later: 'a' while the grace timer
// is armed, 'd' once it is not.
void witnessGrace()
{
    itimerval left = {};
    getitimer(ITIMER_REAL, &left);
    const char state = left.it_value.tv_sec != 0 || left.it_value.tv_usec != 0 ? 'a' : 'd';
    if (write(witnessFd, &state, 1) != 1)
        _exit(1);
}

// What runs at exit after the handlers registered since start-up, as the
// sanitizers' leak check does, is not cut by the grace timer that SIGTERM
// armed: the timer is disarmed by then. The child registers its witness
// before it catches the signals, so the witness runs after start-up's.
TEST(Signals, GraceTimerDisarmedForWhatRunsLastAtExit)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (dup2(ends[1], witnessFd) != witnessFd)
            _exit(1);
        atexit(witnessGrace);
        catchEndingSignals();
        raise(SIGTERM);
        if (!endingRequested())
            _exit(returned);
        exit(0);
    }
    close(ends[1]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    char state = 0;
    EXPECT_EQ(read(ends[0], &state, 1), 1);
    close(ends[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the signal did not arm the timer";
    EXPECT_EQ(state, 'd') << "the timer was still armed";
}

} // namespace
