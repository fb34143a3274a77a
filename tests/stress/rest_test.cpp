// The program at rest: with nobody connected, and with a client connected
// that sends nothing, it waits for what can bring it work instead of asking
// over and over, wakes for nothing else, and each of those wakes it.
#include "harness.h"

#include <signal.h>

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace {

const int restMs = 3000;
// Of a core, while nobody is connected. A program that never waits takes
// all of one; at rest it takes well under 1 %, under the sanitizers too.
const double restingShare = 0.1;

TEST_F(ServerTest, RestsWhileNobodyIsConnected)
{
    ASSERT_TRUE(start());
    // Once a client has come and gone, the loop runs with nobody connected.
    int fd = connect();
    ASSERT_GE(fd, 0);
    closeClient(fd);
    clients.clear();
    ASSERT_TRUE(waitForLine(server, closedLine, lineTimeoutMs));

    const double before = cpuSeconds(server.pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(restMs));
    const double after = cpuSeconds(server.pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0);
    EXPECT_LT((after - before) / wall, restingShare)
        << after - before << " s of CPU in " << wall << " s with nobody connected";

    EXPECT_GE(connectAndRun("C\nF\n"), 0);
}

// The wake-ups counted at rest, ms, and the most allowed in that time. A
// loop that blocks with no limit wakes for nothing; one that waited 10 ms
// at a time would wake 200 times.
const int countMs = 2000;
const long mostWakeUps = 10;

// Waits until the program's main thread has stopped waking up (no wake-up
// for restStepMs), and returns its wake-ups so far; -1 when it goes on.
long awaitRest(pid_t pid)
{
    const int restStepMs = 200;
    long last = mainThreadWaits(pid);
    for (int tries = 0; tries < 25 && last >= 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(restStepMs));
        const long now = mainThreadWaits(pid);
        if (now == last)
            return now;
        last = now;
    }
    return -1;
}

struct WakeCase {
    const char *name;
    bool idleClient; // a client stays connected and sends nothing
};

const WakeCase wakeCases[] = {
    {"NobodyConnected", false},
    {"ClientIdle", true},
};

void PrintTo(const WakeCase &c, std::ostream *out) { *out << c.name; }

class WakeUps : public ServerTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(WakeUps, FewAtRest)
{
    ASSERT_TRUE(start());
    int fd = connectAndRun("R 1 1 5 5 255 0 0\nF\n");
    ASSERT_GE(fd, 0);
    if (!GetParam().idleClient) {
        closeClient(fd);
        clients.clear();
        ASSERT_TRUE(waitForLine(server, closedLine, lineTimeoutMs));
    }
    const long wakeUps = wakeUpsOver(server.pid, countMs);
    ASSERT_GE(wakeUps, 0);
    RecordProperty("wake_ups", static_cast<int>(wakeUps));
    EXPECT_LE(wakeUps, mostWakeUps) << "wake-ups in " << countMs << " ms at rest";
    // Still there for a client.
    if (GetParam().idleClient)
        EXPECT_TRUE(syncServer(server, fd, lineTimeoutMs));
    else
        EXPECT_GE(connectAndRun("C\nF\n"), 0);
}

INSTANTIATE_TEST_SUITE_P(Rest, WakeUps, ::testing::ValuesIn(wakeCases), CaseName());

// What comes to the program at rest, each of which it must answer.
enum class Wake { escape, closeButton, expose, destroy, terminate, connect, bytes };

struct AnswerCase {
    const char *name;
    Wake wake;
    bool idleClient;
};

const AnswerCase answerCases[] = {
    {"EscapeNobodyConnected", Wake::escape, false},
    {"EscapeClientIdle", Wake::escape, true},
    {"CloseButtonNobodyConnected", Wake::closeButton, false},
    {"ExposeNobodyConnected", Wake::expose, false},
    {"DestroyedNobodyConnected", Wake::destroy, false},
    {"DestroyedClientIdle", Wake::destroy, true},
    {"TerminateNobodyConnected", Wake::terminate, false},
    {"TerminateClientIdle", Wake::terminate, true},
    {"Connect", Wake::connect, false},
    {"BytesFromAnIdleClient", Wake::bytes, true},
};

void PrintTo(const AnswerCase &c, std::ostream *out) { *out << c.name; }

class AnswersFromRest : public ServerTest, public ::testing::WithParamInterface<AnswerCase> {};

// The program has rested (its main thread wakes no more) when each comes;
// it answers, and the time it took is recorded.
TEST_P(AnswersFromRest, EachWakesIt)
{
    const AnswerCase &c = GetParam();
    ASSERT_TRUE(start({}, {leakOptions(c.idleClient)}));
    const Fill fill{20, 30, 200, 100, 250, 200, 0};
    int fd = connectAndRun(commandFor(fill) + "\nF\n");
    ASSERT_GE(fd, 0);
    if (!c.idleClient) {
        closeClient(fd);
        clients.clear();
        ASSERT_TRUE(waitForLine(server, closedLine, lineTimeoutMs));
    }
    ASSERT_GE(awaitRest(server.pid), 0) << "the program does not rest";
    using Clock = std::chrono::steady_clock;
    Clock::time_point sent = Clock::now();
    int status = -1;
    switch (c.wake) {
    case Wake::escape:
        ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
        sent = Clock::now();
        ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status)) << "Escape not answered";
        EXPECT_EQ(status, 0);
        break;
    case Wake::closeButton:
        ASSERT_TRUE(sendCloseRequest(display, window));
        sent = Clock::now();
        ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status)) << "the close not answered";
        EXPECT_EQ(status, 0);
        break;
    case Wake::expose:
        ASSERT_TRUE(coverAndUncover(display, window));
        sent = Clock::now();
        EXPECT_TRUE(waitForImage(expectedPicture({fill}))) << "the expose not answered";
        break;
    case Wake::destroy:
        XDestroyWindow(display, window);
        XSync(display, False);
        sent = Clock::now();
        ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status)) << "the destruction not seen";
        EXPECT_EQ(status, 1);
        break;
    case Wake::terminate:
        ASSERT_EQ(kill(server.pid, SIGTERM), 0);
        ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status)) << "SIGTERM not answered";
        EXPECT_EQ(status, 0);
        break;
    case Wake::connect:
        EXPECT_GE(connect(), 0);
        break;
    case Wake::bytes:
        EXPECT_TRUE(syncServer(server, fd, lineTimeoutMs));
        break;
    }
    RecordProperty(
        "ms_to_answer",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count()));
}

INSTANTIATE_TEST_SUITE_P(Rest, AnswersFromRest, ::testing::ValuesIn(answerCases), CaseName());

} // namespace
