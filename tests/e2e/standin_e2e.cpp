// The real program on stand-in drivers (standin_driver.cpp). On one that
// leaves the back buffer undefined after each swap (the flipping stand-in),
// as drivers that flip buffers do, every present must show exactly what was
// drawn, never what the swap left behind; in a multisampled window too.
// Where no framebuffer can be had, or making or showing it fails, the canvas
// falls back to the back buffer. And once set up, the canvas asks nothing.
#include "harness.h"
#include "standin.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

// The flipping stand-in, alone, in a multisampled window or with a blit
// that fails, on the drawing path the program chooses for it.
struct FlippingCase {
    const char *name;
    std::vector<std::string> drivers;
};

const FlippingCase flippingCases[] = {
    {"Flipping", {flippingDriver}},
    {"FlippingMultisampled", {flippingDriver, multisampledDriver}},
    {"FlippingBlitFails", {flippingDriver, blitErrorDriver}},
};

void PrintTo(const FlippingCase &c, std::ostream *out) { *out << c.name; }

class Flipping : public ServerTest, public ::testing::WithParamInterface<FlippingCase> {
protected:
    bool startFlipping() { return start({}, {preload(GetParam().drivers), leakOptions(true)}); }
};

// A pixel or a rectangle, then "F", several times over: each present shows
// everything drawn so far.
TEST_P(Flipping, IncrementalDrawingAccumulates)
{
    ASSERT_TRUE(startFlipping());
    int fd = connect();
    ASSERT_GE(fd, 0);
    const std::vector<Fill> steps = {
        {0, 0, 511, 511, 0, 0, 255},         {10, 10, 10, 10, 255, 0, 0},
        {20, 20, 60, 40, 0, 255, 0},         {0, 0, 0, 0, 255, 255, 0},
        {511, 511, 511, 511, 255, 255, 255}, {30, 30, 30, 30, 9, 9, 9},
        {100, 5, 90, 300, 200, 100, 50},     {511, 0, 511, 0, 0, 255, 255},
    };
    std::vector<Fill> drawn;
    for (const Fill &f : steps) {
        const std::string command = commandFor(f) + "\nF\n";
        ASSERT_TRUE(sendAll(fd, command));
        ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
        drawn.push_back(f);
        ASSERT_TRUE(waitForImage(expectedPicture(drawn))) << "after " << command;
        ASSERT_TRUE(keepsImage(expectedPicture(drawn), 100)) << "after " << command;
    }
}

// An expose presents again what "F" showed, however often.
TEST_P(Flipping, ExposeAfterFlushKeepsThePicture)
{
    ASSERT_TRUE(startFlipping());
    int fd = connect();
    ASSERT_GE(fd, 0);
    const Image want = expectedPicture({{0, 0, 511, 511, 0, 0, 255}, {50, 60, 70, 80, 255, 0, 0}});
    ASSERT_TRUE(sendAll(fd, "R 0 0 511 511 0 0 255\nR 50 60 70 80 255 0 0\nF\n"));
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
    ASSERT_TRUE(waitForImage(want));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(expose(fd));
        EXPECT_TRUE(waitForImage(want)) << "after expose " << i + 1;
        EXPECT_TRUE(keepsImage(want)) << "after expose " << i + 1;
    }
}

// An expose shows everything drawn so far, including what no "F" has shown.
TEST_P(Flipping, ExposeShowsDrawingNotYetPresented)
{
    ASSERT_TRUE(startFlipping());
    int fd =
        connectAndRun("R 0 0 99 99 0 255 0\nF\nR 100 100 199 149 255 0 0\nP 300 300 0 0 255\n");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitForImage(expectedPicture({{0, 0, 99, 99, 0, 255, 0}})));
    ASSERT_TRUE(expose(fd));
    const Image want = expectedPicture({{0, 0, 99, 99, 0, 255, 0},
                                        {100, 100, 199, 149, 255, 0, 0},
                                        {300, 300, 300, 300, 0, 0, 255}});
    EXPECT_TRUE(waitForImage(want));
    EXPECT_TRUE(keepsImage(want));
}

// The close button presents. A key pressed with it keeps the program
// running, so the window can be read afterwards.
TEST_P(Flipping, CloseButtonPresentsThePicture)
{
    ASSERT_TRUE(startFlipping());
    int fd = connectAndRun("R 0 0 511 511 255 255 0\nF\nR 10 400 500 500 0 255 255\n");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(pressKeys(display, window, {closeInput, "a"}));
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
    const Image want =
        expectedPicture({{0, 0, 511, 511, 255, 255, 0}, {10, 400, 500, 500, 0, 255, 255}});
    EXPECT_TRUE(waitForImage(want));
    EXPECT_TRUE(keepsImage(want));
    ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
    int status = -1;
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status));
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Flipping, ::testing::ValuesIn(flippingCases), CaseName());

struct FallbackCase {
    const char *name;
    const char *driver;
};

const FallbackCase fallbackCases[] = {
    {"NoFramebufferEntryPoints", noFramebufferDriver},
    {"FramebufferNeverComplete", incompleteDriver},
    {"ErrorMakingTheFramebuffer", attachErrorDriver},
    {"ErrorShowingTheFramebuffer", windowErrorDriver},
};

void PrintTo(const FallbackCase &c, std::ostream *out) { *out << c.name; }

class FallbackOnFlipping : public ServerTest, public ::testing::WithParamInterface<FallbackCase> {};

// Where there is no framebuffer to be had, or making or showing it raises an
// OpenGL error, movra draws into the back buffer, without a report; a
// flipping driver then shows what the swap left, with only the drawing since
// the last present on top.
TEST_P(FallbackOnFlipping, DrawsIntoTheBackBufferWithoutReport)
{
    // Not start(): the expose that follows the window's mapping already
    // shows the stand-in's colour, not the first black frame.
    std::string error;
    ASSERT_TRUE(startServer({},
                            {"DISPLAY=" + xvfb.display,
                             preload({flippingDriver, GetParam().driver}), leakOptions(true)},
                            server, error))
        << error;
    ASSERT_TRUE(findWindow(display, protocol::windowTitle, startTimeoutMs, window));
    std::vector<std::string> before;
    int fd = connect(&before);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(before.empty()) << before[0];
    ASSERT_TRUE(sendAll(fd, "R 0 0 511 511 0 0 255\nF\nP 10 10 255 0 0\nF\n"));
    std::vector<std::string> reports;
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs, &reports));
    EXPECT_TRUE(reports.empty()) << reports[0];
    EXPECT_TRUE(waitForImage(expectedPicture(
        {{0, 0, 511, 511, standinRed, standinGreen, standinBlue}, {10, 10, 10, 10, 255, 0, 0}})));
}

INSTANTIATE_TEST_SUITE_P(Drivers, FallbackOnFlipping, ::testing::ValuesIn(fallbackCases),
                         CaseName());

// On a driver that hands the renderer nothing by itself, every mark the
// program looks at has been handed over: the renderer's progress shows
// whether or not the client sends more.
class LazyFences : public ServerTest {
protected:
    bool startLazy()
    {
        return !log.path.empty() &&
               start({}, {preload({lazyFencesDriver}), log.entry(), leakOptions(true)});
    }
    // Ends the program by SIGTERM; the stand-in's line about its looks.
    std::string looksAtTheEnd()
    {
        int status = -1;
        if (kill(server.pid, SIGTERM) != 0 || !waitForExit(server, lineTimeoutMs, status))
            return "the program did not end";
        const std::vector<std::string> lines = log.lines();
        return lines.empty() ? "" : lines[0];
    }

    StandinLog log{fenceLogVariable};
};

const char noLooksBeforeAFlush[] = "looks before a flush: 0";

// Once the drawing is done the program sleeps: a mark that never passed
// would keep it looking, every few milliseconds.
TEST_F(LazyFences, RestsOnceTheRendererIsDone)
{
    ASSERT_TRUE(startLazy());
    int fd = connectAndRun("R 1 1 5 5 255 0 0\nF\nR 0 0 511 511 0 0 255\n");
    ASSERT_GE(fd, 0);
    const int countMs = 2000;
    const long wakeUps = wakeUpsOver(server.pid, countMs);
    ASSERT_GE(wakeUps, 0);
    EXPECT_LE(wakeUps, 10) << "wake-ups in " << countMs << " ms at rest";
    EXPECT_TRUE(syncServer(server, fd, lineTimeoutMs));
    EXPECT_EQ(looksAtTheEnd(), noLooksBeforeAFlush);
}

// A present's steps follow the renderer while the client goes on sending,
// here pixels that wait for a present that never comes: the frame before
// them shows, with no pause in the stream (which would settle the present)
// needed.
TEST_F(LazyFences, PresentShowsWhileTheStreamGoesOn)
{
    ASSERT_TRUE(startLazy());
    int fd = connect();
    ASSERT_GE(fd, 0);
    std::string waiting;
    for (int i = 0; i < 65536; ++i)
        waiting += "P 0 0 0 0 255\n";
    // The F and the pixels after it in one piece, so that the first receive
    // holds more than the F.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        bool sent = sendAll(fd, "R 0 0 511 511 255 0 0\nF\n" + waiting);
        while (sent && !stop)
            sent = sendAll(fd, waiting);
    });
    const ::testing::AssertionResult shown =
        waitForImage(expectedPicture({{0, 0, 511, 511, 255, 0, 0}}), 20000);
    stop = true;
    sender.join();
    EXPECT_TRUE(shown);
    EXPECT_EQ(looksAtTheEnd(), noLooksBeforeAFlush);
}

// Set-up decides once what the canvas is; nothing on a command's way or in
// a present asks OpenGL or SDL for state again (such a query makes a
// threaded driver wait for its worker, and is a round trip to the X server
// under indirect rendering). The witness counts the queries between buffer
// swaps: those before the client's presents ("F" and an expose) and before
// the end must be none, while set-up's show that it counts.
struct QueryCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> drivers; // after the witness
};

const QueryCase queryCases[] = {
    {"Framebuffer", {}, {}},
    {"FramebufferWide", {"1024", "512"}, {}},
    {"BackBuffer", {}, {noFramebufferDriver}},
    {"BackBufferWide", {"1024", "512"}, {noFramebufferDriver}},
};

void PrintTo(const QueryCase &c, std::ostream *out) { *out << c.name; }

class Queries : public ServerTest, public ::testing::WithParamInterface<QueryCase> {
protected:
    // The witness's lines: "swap N: Q" for each swap, then "exit: Q".
    StandinLog log{queryLogVariable};
};

TEST_P(Queries, NoneAfterSetUp)
{
    std::vector<std::string> drivers = {queryWitness};
    drivers.insert(drivers.end(), GetParam().drivers.begin(), GetParam().drivers.end());
    ASSERT_FALSE(log.path.empty());
    ASSERT_TRUE(start(GetParam().args, {preload(drivers), log.entry(), leakOptions(true)}));
    int width = 0, height = 0;
    ASSERT_TRUE(windowSize(display, window, width, height));
    int fd = connect();
    ASSERT_GE(fd, 0);
    // Every kind of command and report: pixels on and off the canvas,
    // rectangles, a clear, malformed and unknown commands; three presents.
    const std::string frame = "P 1 1 255 0 0\nP 511 511 0 0 255\nP -5 700 1 2 3\n"
                              "R 10 10 20 20 0 255 0\nR 30 30 25 25 9 9 9\nC\nP 5 5 255 255 0\n"
                              "P 1 2\nR x\nWhat\nF\n";
    const size_t presents = 3 + 1; // and an expose
    ASSERT_TRUE(sendAll(fd, frame + frame + frame));
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
    ASSERT_TRUE(expose(fd));
    ASSERT_TRUE(waitForImage(expectedPicture({{5, 5, 5, 5, 255, 255, 0}}, width, height)));
    ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
    int status = -1;
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status));
    ASSERT_EQ(status, 0);

    const std::vector<std::string> lines = log.lines();
    auto count = [](const std::string &line) { return atol(line.c_str() + line.find(':') + 1); };
    ASSERT_GE(lines.size(), presents + 2) << "too few swaps";
    ASSERT_EQ(lines.back().rfind("exit:", 0), 0u) << lines.back();
    EXPECT_GT(count(lines[0]), 0) << "set-up asked nothing: the witness counts nothing";
    for (size_t i = lines.size() - 1 - presents; i < lines.size(); ++i)
        EXPECT_EQ(count(lines[i]), 0) << lines[i];
}

INSTANTIATE_TEST_SUITE_P(Canvas, Queries, ::testing::ValuesIn(queryCases), CaseName());

} // namespace
