// Events that another thread of the program has taken in from SDL's X
// connection, so that they wait in a queue (Xlib's, XCB's or SDL's) and no
// wait on the socket shows them: the program at rest still answers them. The
// stand-in (standin_x_thread.cpp) has its thread take in Escape at the point
// of the pass that each case names; nothing else comes to wake the program,
// so one that missed the Escape would sleep until the test gives up.
#include "harness.h"
#include "standin.h"

#include <cstdio>

#include "wait.h"

namespace {

struct TakenInCase {
    const char *name;
    const char *way; // xThreadTakeInVariable's value
    // Where Escape waits once the thread has taken it in: Xlib's queue, else
    // XCB's; SDL's queue, where the stand-in counts it.
    bool inXlib;
    bool inSdl;
    bool drawing; // the renderer draws for a client until the thread has taken it in
};

const TakenInCase takenInCases[] = {
    // After the drain, before the look at what is in: the look must ask Xlib
    // and XCB after a flush, and SDL's queue.
    {"EscapeInXlibsQueueAfterTheDrain", "xlib", true, false, false},
    {"EscapeInXcbsQueueAfterTheDrain", "xcb", false, false, false},
    {"EscapeInSdlsQueueAfterTheDrain", "sdl", false, true, false},
    // While the renderer draws, after the look, before the wait: the wait
    // must end soon and the next pass look again.
    {"EscapeInXlibsQueueWhileDrawing", "drawing", true, false, true},
};

void PrintTo(const TakenInCase &c, std::ostream *out) { *out << c.name; }

// Waits until the log holds the line.
bool awaitLine(const StandinLog &log, const std::string &line, int timeoutMs)
{
    const support::Clock::time_point deadline = support::deadlineAfter(timeoutMs);
    do {
        for (const std::string &written : log.lines())
            if (written == line)
                return true;
        support::sleepMs(support::pollStepMs);
    } while (support::msLeft(deadline) > 0);
    return false;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &line : lines)
        all += line + "\n";
    return all;
}

class TakenIn : public ServerTest, public ::testing::WithParamInterface<TakenInCase> {};

// With a client connected and idle, a key press sets the stand-in going; its
// thread presses Escape and takes it in, and the program ends by it with
// status 0. The stand-in's last line says where Escape waited then.
TEST_P(TakenIn, AnsweredFromRest)
{
    const TakenInCase &c = GetParam();
    StandinLog log(xThreadLogVariable);
    ASSERT_FALSE(log.path.empty());
    ASSERT_TRUE(start({}, {preload({xThreadStandin}), log.entry(),
                           std::string(xThreadTakeInVariable) + "=" + c.way, leakOptions(true)}));
    // The client's arrival settles what start-up drew; it stays connected
    // and idle, so that the rest has no limit but while the renderer draws.
    const int fd = connect();
    ASSERT_GE(fd, 0);
    // Any key but Escape sets the stand-in going.
    ASSERT_TRUE(pressKeys(display, window, {"a"}));
    if (c.drawing) {
        // The renderer draws these until the thread has taken Escape in.
        ASSERT_TRUE(awaitLine(log, "armed", lineTimeoutMs)) << "the key press not taken";
        ASSERT_TRUE(sendAll(fd, "R 0 0 99 99 0 0 200\nF\n"));
    }
    int status = -1;
    const bool ended = waitForExit(server, lineTimeoutMs, status);
    const std::vector<std::string> lines = log.lines();
    ASSERT_TRUE(ended) << "Escape not answered; the stand-in wrote:\n" << joined(lines);
    EXPECT_EQ(status, 0);
    // Escape was taken in where the case says, and the socket had nothing
    // more to show.
    ASSERT_FALSE(lines.empty());
    const std::string &where = lines.back();
    int xlib = -1, socket = -1, sdl = -1;
    ASSERT_GE(sscanf(where.c_str(), "taken in: Xlib %d, socket %d, SDL %d", &xlib, &socket, &sdl),
              2)
        << joined(lines);
    EXPECT_EQ(socket, 0) << where;
    if (c.inXlib) {
        EXPECT_GE(xlib, 1) << where;
    } else {
        EXPECT_EQ(xlib, 0) << where;
    }
    if (c.inSdl) {
        EXPECT_GE(sdl, 1) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Rest, TakenIn, ::testing::ValuesIn(takenInCases), CaseName());

} // namespace
