// The program at rest: with nobody connected it waits for a connection
// instead of asking for one over and over, and still serves the next
// client at once.
#include <chrono>
#include <thread>

#include "harness.h"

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

} // namespace
