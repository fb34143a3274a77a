// What the window shows after drawing commands, compared pixel for pixel
// with the picture a user expects.
#include "harness.h"
#include "standin.h"

#include <random>
#include <tuple>

namespace {

struct PictureCase {
    const char *name;
    std::vector<std::string> args; // window size, if any
    std::string commands;          // sent after a clear, followed by F
    std::vector<Fill> expected;    // on black
    int width, height;             // of the window
    // The picture depends on the nearest-pixel rule where a screen pixel's
    // centre lies on a canvas pixel's edge, which only the canvas kept in a
    // framebuffer follows: in the back buffer the strip's margin decides.
    bool onEdges = false;
};

// One case a row, as the table reads best.
// clang-format off
const PictureCase pictureCases[] = {
    {"OnePixel", {}, "P 100 200 255 0 0\n", {{100, 200, 100, 200, 255, 0, 0}}, 512, 512},
    // Integers wrap modulo 2^32 as glibc's %d stores them (beyond a long,
    // they saturate first); then coordinates clip and colours clamp.
    {"BigIntegersWrapThenClipAndClamp", {},
     "P 4294967306 7 255 0 0\nP -4294967295 9 0 255 0\n"
     "R 20 20 4294967326 21 99999999999999999999 4294967551 -4294967041\n",
     {{10, 7, 10, 7, 255, 0, 0}, {1, 9, 1, 9, 0, 255, 0}, {20, 20, 30, 21, 0, 255, 255}}, 512, 512},
    {"CanvasCorners", {},
     "P 0 0 255 0 0\nP 511 0 0 255 0\nP 0 511 0 0 255\nP 511 511 255 255 255\n",
     {{0, 0, 0, 0, 255, 0, 0}, {511, 0, 511, 0, 0, 255, 0}, {0, 511, 0, 511, 0, 0, 255},
      {511, 511, 511, 511, 255, 255, 255}},
     512, 512},
    // Single pixels on every edge of the canvas, just off it (nothing
    // drawn), far off it, and with colours out of range (clamped).
    {"PixelsAtEdgesOffCanvasAndClamped", {},
     "P 0 200 255 0 0\nP 511 300 0 255 0\nP 200 0 0 0 255\nP 300 511 255 255 0\n"
     "P -1 10 255 255 255\nP 512 10 255 255 255\nP 10 -1 255 255 255\nP 10 512 255 255 255\n"
     "P -2147483648 20 255 255 255\nP 20 2147483647 255 255 255\n"
     "P 1 1 300 -5 128\nP 510 510 -1 256 2147483647\n",
     {{0, 200, 0, 200, 255, 0, 0}, {511, 300, 511, 300, 0, 255, 0}, {200, 0, 200, 0, 0, 0, 255},
      {300, 511, 300, 511, 255, 255, 0}, {1, 1, 1, 1, 255, 0, 128},
      {510, 510, 510, 510, 0, 255, 255}},
     512, 512},
    {"RectangleBothEndsIncluded", {}, "R 10 20 30 25 0 255 0\n", {{10, 20, 30, 25, 0, 255, 0}},
     512, 512},
    {"ReversedCornersFillOnlyBetween", {}, "R 10 10 5 5 255 255 0\n",
     {{6, 6, 9, 9, 255, 255, 0}}, 512, 512},
    {"ReversedOnOneAxis", {}, "R 40 100 30 120 0 255 255\n", {{31, 100, 39, 120, 0, 255, 255}},
     512, 512},
    {"ReversedByOneFillsNothing", {}, "R 11 10 10 50 255 255 255\nR 10 51 50 50 255 255 255\n",
     {}, 512, 512},
    {"ClippedToCanvas", {}, "R -100 -100 1000 1000 0 0 255\n", {{0, 0, 511, 511, 0, 0, 255}},
     512, 512},
    {"ColourClamped", {}, "R 0 0 99 99 300 -5 128\n", {{0, 0, 99, 99, 255, 0, 128}}, 512, 512},
    {"LaterFillCovers", {}, "R 0 0 200 200 255 0 0\nR 100 100 300 300 0 255 0\n",
     {{0, 0, 200, 200, 255, 0, 0}, {100, 100, 300, 300, 0, 255, 0}}, 512, 512},
    {"PixelWordsAndTrailingText", {}, "Pixel 10 20 255 0 0 extra\nP10 20 30 40 50 60\n",
     {{10, 20, 10, 20, 255, 0, 0}, {20, 30, 20, 30, 40, 50, 60}}, 512, 512},
    {"ClearErasesEarlierDrawing", {},
     "R 0 0 511 511 255 255 255\nC 1 2\nP 5 5 255 0 0\nR 50 50 60 60 9 9 9\nClear\n"
     "P 7 7 0 255 0\n",
     {{7, 7, 7, 7, 0, 255, 0}}, 512, 512},
    // What waits to be drawn goes with a clear; a pixel drawn again keeps
    // its last colour; a handful of pixels and a small fill's corner.
    {"ClearDropsWhatWaits", {}, "P 5 5 255 0 0\nR 1 1 3 3 0 255 0\nC\nP 7 7 0 0 255\n",
     {{7, 7, 7, 7, 0, 0, 255}}, 512, 512},
    {"LastWriteToAPixelWins", {},
     "P 9 9 255 0 0\nP 9 9 0 255 0\nR 8 8 10 10 1 2 3\nP 9 9 0 0 255\nP 10 9 4 5 6\n",
     {{8, 8, 10, 10, 1, 2, 3}, {9, 9, 9, 9, 0, 0, 255}, {10, 9, 10, 9, 4, 5, 6}}, 512, 512},
    {"HandfulBesideDrawing", {}, "R 0 0 511 511 90 90 90\nP 300 300 255 0 0\nP 301 301 0 255 0\n",
     {{0, 0, 511, 511, 90, 90, 90}, {300, 300, 300, 300, 255, 0, 0}, {301, 301, 301, 301, 0, 255, 0}},
     512, 512},
    // Each canvas pixel is two screen pixels wide and one high.
    {"WideWindowStretches", {"1024", "512"}, "R 10 10 20 20 255 0 0\nP 511 0 0 255 0\n",
     {{10, 10, 20, 20, 255, 0, 0}, {511, 0, 511, 0, 0, 255, 0}}, 1024, 512},
    {"SmallWindowShrinks", {"8", "8"}, "R 0 0 255 255 255 255 255\n",
     {{0, 0, 255, 255, 255, 255, 255}}, 8, 8},
    // In 700 x 300 the centres of screen columns 87 and 262 and of rows 37
    // and 112 lie exactly on the edges of canvas pixels 64 and 192: each
    // shows the canvas pixel to its right or below.
    {"CentreOnEdgeShowsTheLaterPixel", {"700", "300"}, "R 64 64 191 191 255 255 255\n",
     {{64, 64, 191, 191, 255, 255, 255}}, 700, 300, true},
};
// clang-format on

// Where and how the cases run: the window size (0 for the case's own), the
// stand-in drivers preloaded, and whether they leave the canvas in the back
// buffer.
struct Setting {
    const char *name;
    int width, height;
    std::vector<std::string> drivers;
    bool backBuffer = false;
};

const Setting settings[] = {
    {"Default", 0, 0, {}},
    // Each canvas pixel two screen pixels wide and one high.
    {"Wide", 1024, 512, {}},
    // Not a whole number of screen pixels per canvas pixel: each screen
    // pixel shows the canvas pixel under its centre.
    {"Stretched700x300", 700, 300, {}},
    {"Flipping", 0, 0, {flippingDriver}},
    {"FlippingStretched700x300", 700, 300, {flippingDriver}},
    // A window with 4 samples a pixel, into which a framebuffer cannot be
    // blitted at another size.
    {"Multisampled", 0, 0, {multisampledDriver}},
    {"MultisampledWide", 1024, 512, {multisampledDriver}},
    {"Multisampled700x300", 700, 300, {multisampledDriver}},
    // Marks that pass only once a flush has handed them over.
    {"LazyFences", 0, 0, {lazyFencesDriver}},
    // Drawn straight into the back buffer, where this driver keeps it.
    {"NoFramebuffer", 0, 0, {noFramebufferDriver}, true},
    {"NoFramebufferWide", 1024, 512, {noFramebufferDriver}, true},
    {"IncompleteFramebuffer", 0, 0, {incompleteDriver}, true},
};

void PrintTo(const PictureCase &c, std::ostream *out) { *out << c.name; }

void PrintTo(const Setting &s, std::ostream *out) { *out << s.name; }

using PictureParam = std::tuple<PictureCase, Setting>;

// Every case in every setting, but a case on edges only where the canvas is
// kept in a framebuffer.
std::vector<PictureParam> pictureParams()
{
    std::vector<PictureParam> params;
    for (const Setting &setting : settings)
        for (const PictureCase &c : pictureCases)
            if (!(c.onEdges && setting.backBuffer))
                params.emplace_back(c, setting);
    return params;
}

class Picture : public ServerTest, public ::testing::WithParamInterface<PictureParam> {};

TEST_P(Picture, ShownAfterFlush)
{
    const PictureCase &c = std::get<0>(GetParam());
    const Setting &setting = std::get<1>(GetParam());
    std::vector<std::string> args = c.args;
    int width = c.width, height = c.height;
    if (setting.width) {
        width = setting.width;
        height = setting.height;
        args = {std::to_string(width), std::to_string(height)};
    }
    std::vector<std::string> env;
    if (!setting.drivers.empty())
        env.push_back(preload(setting.drivers));
    ASSERT_TRUE(start(args, env));
    int fd = connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "C\n" + c.commands + "F\n"));
    std::vector<std::string> reports;
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs, &reports));
    EXPECT_TRUE(reports.empty()) << reports[0];
    EXPECT_TRUE(waitForImage(expectedPicture(c.expected, width, height)));
}

INSTANTIATE_TEST_SUITE_P(Commands, Picture, ::testing::ValuesIn(pictureParams()),
                         [](const ::testing::TestParamInfo<PictureParam> &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- random streams ----------------------------------------------------------

// One random fill: mostly single pixels (some on a few pixels drawn over and
// over), then small and, where asked for, large rectangles, some with
// reversed corners, some reaching off the canvas, with colours in range and
// out of it. Where narrow, every fill begins in columns 150..249, so that
// what waits to be drawn spans only part of the canvas's width.
Fill randomFill(std::mt19937 &random, bool large, bool narrow = false)
{
    auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto colour = [&] { return between(0, 9) == 0 ? between(-300, 600) : between(0, 255); };
    const int hot[][2] = {{0, 0}, {511, 511}, {200, 17}, {201, 17}, {37, 400}};
    const int kind = between(0, 99);
    int x = narrow ? between(150, 249) : between(-4, canvasSize + 3);
    int y = between(-4, canvasSize + 3);
    if (kind < 20 && !narrow) {
        const int *spot = hot[between(0, 4)];
        return {spot[0], spot[1], spot[0], spot[1], colour(), colour(), colour()};
    }
    if (kind < 65)
        return {x, y, x, y, colour(), colour(), colour()};
    const int most = kind < 92 || !large ? 7 : 120;
    int x2 = x + between(0, most), y2 = y + between(0, most);
    if (between(0, 3) == 0)
        std::swap(x, x2); // reversed: only the pixels strictly between
    if (between(0, 3) == 0)
        std::swap(y, y2);
    if (large && between(0, 19) == 0)
        x2 = between(0, 1) ? 2147483647 : -2147483647;
    return {x, y, x2, y2, colour(), colour(), colour()};
}

// The tests of a setting: each starts the program in it, its window's size
// then in width and height.
class InSetting : public ServerTest, public ::testing::WithParamInterface<Setting> {
protected:
    bool startInSetting()
    {
        const Setting &setting = GetParam();
        width = setting.width ? setting.width : canvasSize;
        height = setting.height ? setting.height : canvasSize;
        std::vector<std::string> args, env;
        if (setting.width)
            args = {std::to_string(width), std::to_string(height)};
        if (!setting.drivers.empty())
            env.push_back(preload(setting.drivers));
        return start(args, env);
    }
    int width = 0, height = 0;
};

class Stream : public InSetting {};

// Random interleavings of pixels, rectangles and clears, each run of them
// ended by F or by an expose in the middle of the stream: every picture
// shown is what drawing the commands in order shows.
TEST_P(Stream, EveryPictureShownIsTheCommandsInOrder)
{
    ASSERT_TRUE(startInSetting());
    int fd = connect();
    ASSERT_GE(fd, 0);
    // Each run's commands, and whether large fills and clears are among
    // them: a run of thousands of small fills over what is drawn hands them
    // to OpenGL in one upload, which covers part of the canvas's width in a
    // narrow run.
    const struct {
        int length;
        bool large, narrow;
    } runs[] = {{1, true, false},     {2, true, false},     {5, true, false},
                {40, true, false},    {300, true, false},   {3000, false, false},
                {20000, true, false}, {5000, false, false}, {4000, false, true},
                {60, true, false},    {1500, false, true}};
    for (unsigned seed : {22u, 9u}) {
        std::mt19937 random(seed);
        // Each seed's runs start on a clear canvas.
        std::vector<Fill> drawn; // since the last clear
        for (int run = 0; run < static_cast<int>(sizeof runs / sizeof runs[0]); ++run) {
            std::string commands = run == 0 ? "C\n" : "";
            for (int i = 0; i < runs[run].length; ++i) {
                if (runs[run].large && std::uniform_int_distribution<int>(0, 299)(random) == 0) {
                    commands += "C\n";
                    drawn.clear();
                    continue;
                }
                const Fill f = randomFill(random, runs[run].large, runs[run].narrow);
                commands += commandFor(f) + "\n";
                drawn.push_back(f);
            }
            const bool byExpose = run % 2 == 1;
            if (!byExpose)
                commands += "F\n";
            ASSERT_TRUE(sendAll(fd, commands));
            std::vector<std::string> reports;
            ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs, &reports));
            EXPECT_TRUE(reports.empty()) << reports[0];
            if (byExpose) {
                ASSERT_TRUE(expose(fd));
            }
            ASSERT_TRUE(waitForImage(expectedPicture(drawn, width, height)))
                << "run " << run << (byExpose ? ", shown by an expose" : ", shown by F")
                << ", seed " << seed;
        }
    }
}

// Every setting of the picture table but the back buffer in a window that
// puts screen pixel centres on canvas pixels' edges, where the strip's
// margin decides.
std::vector<Setting> streamSettings()
{
    std::vector<Setting> chosen;
    for (const Setting &setting : settings)
        if (!setting.backBuffer ||
            (setting.width % canvasSize == 0 && setting.height % canvasSize == 0))
            chosen.push_back(setting);
    return chosen;
}

INSTANTIATE_TEST_SUITE_P(Commands, Stream, ::testing::ValuesIn(streamSettings()),
                         [](const ::testing::TestParamInfo<Setting> &info) {
                             return std::string(info.param.name);
                         });

// Canvas pixels first..last on one axis.
struct Span {
    int first, last;
};

// A picture drawn as the copy of fully written rows meets it at its edges.
struct Drawing {
    std::string commands;
    std::vector<Fill> drawn; // since the last clear

    void fill(const Fill &f)
    {
        commands += commandFor(f) + "\n";
        drawn.push_back(f);
    }
    // Every pixel of columns x rows in its own colour (shade tells one
    // picture from the next), but (x, y) and, in the rows `sparse`, every
    // other one.
    void pixels(Span columns, Span rows, int shade, int x = -1, int y = -1, Span sparse = {1, 0})
    {
        for (int row = rows.first; row <= rows.last; ++row)
            for (int column = columns.first; column <= columns.last; ++column)
                if (!(column == x && row == y) &&
                    !(row >= sparse.first && row <= sparse.last && column % 2 == 1))
                    fill({column, row, column, row, (column + shade) % 256, row % 256,
                          (column * row + shade) % 256});
    }
    void clear()
    {
        commands += "C\n";
        drawn.clear();
    }
};

class FullRows : public InSetting {};

// A frame with one texel missing, a band of full rows beside partly
// written ones, a fully written area with fills after it before the F, and
// clears between writes: every picture shown is the commands in order.
TEST_P(FullRows, EveryPictureShownIsTheCommandsInOrder)
{
    ASSERT_TRUE(startInSetting());
    int fd = connect();
    ASSERT_GE(fd, 0);
    const Span whole = {0, canvasSize - 1};
    const Fill background = {0, 0, 511, 511, 30, 60, 90};
    Drawing d;
    auto show = [&](const char *what) {
        ASSERT_TRUE(sendAll(fd, d.commands + "F\n"));
        d.commands.clear();
        ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
        ASSERT_TRUE(waitForImage(expectedPicture(d.drawn, width, height))) << what;
    };
    d.fill(background);
    d.pixels(whole, whole, 0, 300, 200);
    show("a frame with one texel missing");
    d.pixels(whole, {100, 199}, 50, -1, -1, {150, 159});
    show("full rows beside partly written ones");
    d.pixels({200, 299}, {200, 299}, 100);
    d.fill({250, 250, 259, 259, 1, 2, 3});
    d.fill({300, 260, 309, 269, 4, 5, 6});
    show("a fully written area, then fills");
    d.pixels(whole, {0, 9}, 150);
    d.clear();
    d.pixels(whole, {5, 7}, 200);
    show("a clear between");
    d.clear();
    d.pixels(whole, whole, 250);
    show("a whole canvas after a clear");
    d.fill(background);
    d.clear();
    d.pixels(whole, whole, 25, 511, 511);
    show("all but a texel after a clear");
}

INSTANTIATE_TEST_SUITE_P(Commands, FullRows, ::testing::ValuesIn(streamSettings()),
                         [](const ::testing::TestParamInfo<Setting> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(ServerTest, NothingVisibleBeforeFlush)
{
    ASSERT_TRUE(start());
    int fd = connect();
    ASSERT_GE(fd, 0);
    const Image black = expectedPicture({});
    ASSERT_TRUE(sendAll(fd, "R 0 0 511 511 255 255 255\nP 3 3 255 0 0\n"));
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
    EXPECT_TRUE(keepsImage(black));
    ASSERT_TRUE(sendAll(fd, "F\n"));
    EXPECT_TRUE(
        waitForImage(expectedPicture({{0, 0, 511, 511, 255, 255, 255}, {3, 3, 3, 3, 255, 0, 0}})));
}

// A report printed after F comes once the window shows what came before the
// F, so that a client or an operator who reads it sees that picture: each
// frame here is a full canvas of pixels, which the renderer takes a while
// to draw, and the window is read once, right after the report.
TEST_F(ServerTest, AReportAfterAPresentFollowsThePicture)
{
    ASSERT_TRUE(start());
    int fd = connect();
    ASSERT_GE(fd, 0);
    for (int frame = 0; frame < 3; ++frame) {
        std::string commands;
        std::vector<Fill> drawn;
        for (int y = 0; y < canvasSize; ++y)
            for (int x = 0; x < canvasSize; ++x) {
                const Fill f = {x, y, x, y, (x + 80 * frame) % 256, y % 256, 40 * frame};
                commands += commandFor(f) + "\n";
                drawn.push_back(f);
            }
        ASSERT_TRUE(sendAll(fd, commands + "F\n"));
        ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
        Image got;
        ASSERT_TRUE(readWindow(display, window, got));
        std::string description;
        EXPECT_EQ(compareImages(got, expectedPicture(drawn), description), 0u)
            << "frame " << frame << ": " << description;
    }
}

// Uncovering the window presents the back buffer, with what was drawn since
// the last present.
TEST_F(ServerTest, ExposePresentsDrawing)
{
    ASSERT_TRUE(start());
    int fd = connectAndRun("C\nR 100 100 199 149 255 0 0\n");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(keepsImage(expectedPicture({})));
    ASSERT_TRUE(coverAndUncover(display, window));
    EXPECT_TRUE(waitForImage(expectedPicture({{100, 100, 199, 149, 255, 0, 0}})));
}

} // namespace
