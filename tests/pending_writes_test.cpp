// The pending writes against the picture model: commands go through the
// unit as the canvas sends them, each flush is applied to a canvas of plain
// memory as OpenGL applies it (a clear, the fills in order, or the uploaded
// area read with its row length, rows bottom up: each band of full rows
// copied whole, marks or none, and the marked texels of the rest), and the
// canvas at each present must be the picture drawing the commands in order
// gives.
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pending_writes.h"
#include "picture_model.h"

namespace {

using canvasConversions::Span;
using canvasConversions::spanOnCanvas;
using protocol::canvasSize;

// What one flush handed over, as a test states it: for an upload, its
// bands of rows top to bottom, "full 0..9 partly 10..12" and so on.
struct Shape {
    bool clear = false;
    bool upload = false;
    Span columns = nothingPending, rows = nothingPending;
    size_t fills = 0;
    int rowLength = 0;
    std::string bands;
};

bool operator==(const Span &a, const Span &b) { return a.first == b.first && a.last == b.last; }

std::ostream &operator<<(std::ostream &out, const Shape &s)
{
    return out << (s.clear ? "clear, " : "") << (s.upload ? "upload" : "replay") << " columns "
               << s.columns.first << ".." << s.columns.last << " rows " << s.rows.first << ".."
               << s.rows.last << ", " << s.fills << " fills, row length " << s.rowLength
               << (s.bands.empty() ? "" : ", bands ") << s.bands;
}

bool operator==(const Shape &a, const Shape &b)
{
    return a.clear == b.clear && a.upload == b.upload && a.columns == b.columns &&
           a.rows == b.rows && a.fills == b.fills && a.rowLength == b.rowLength &&
           a.bands == b.bands;
}

uint32_t rgbOf(Texel t)
{
    uint8_t levels[4];
    levelsOf(t, levels);
    return static_cast<uint32_t>(levels[0]) << 16 | levels[1] << 8 | levels[2];
}

// A canvas that takes commands as the OpenGL canvas hands them to the unit,
// and applies each flush to plain memory.
struct Simulated {
    PendingWrites pending;
    std::vector<uint32_t> canvas = std::vector<uint32_t>(protocol::canvasArea, 0); // 0xRRGGBB
    std::vector<Fill> drawn;    // since the last clear, for the picture model
    std::vector<Shape> flushes; // each flush that handed anything over

    Simulated() { startPending(pending); }

    void paint(Span columns, Span rows, uint32_t rgb)
    {
        for (int y = rows.first; y <= rows.last; ++y)
            for (int x = columns.first; x <= columns.last; ++x)
                canvas[static_cast<size_t>(y) * canvasSize + x] = rgb;
    }

    void flush()
    {
        if (!anythingPending(pending))
            return;
        const PendingFlush f = pendingFlush(pending);
        Shape shape;
        shape.clear = f.clear;
        shape.upload = f.first != nullptr;
        shape.columns = f.columns;
        shape.rows = f.rows;
        shape.fills = f.fillCount;
        shape.rowLength = f.rowLength;
        if (f.clear)
            std::fill(canvas.begin(), canvas.end(), 0);
        for (size_t i = 0; f.fills && i < f.fillCount; ++i)
            paint(f.fills[i].columns, f.fills[i].rows, rgbOf(f.fills[i].texel));
        for (int y = f.rows.first; f.first && y <= f.rows.last;) {
            const PendingBand band = pendingBand(pending, y);
            shape.bands += std::string(shape.bands.empty() ? "" : " ") +
                           (band.full ? "full " : "partly ") + std::to_string(band.rows.first) +
                           ".." + std::to_string(band.rows.last);
            ASSERT_EQ(band.rows.first, y);
            ASSERT_LE(band.rows.last, f.rows.last);
            for (; y <= band.rows.last; ++y)
                apply(f, y, band.full);
        }
        flushes.push_back(shape);
        emptyPending(pending);
    }

    // Row y of the flush's upload: every texel copied as it is where the
    // band is full (an unmarked one then shows black), else the marked ones.
    void apply(const PendingFlush &f, int y, bool full)
    {
        for (int x = f.columns.first; x <= f.columns.last; ++x) {
            const Texel t = f.first[static_cast<size_t>(f.rows.last - y) * f.rowLength +
                                    static_cast<size_t>(x - f.columns.first)];
            uint8_t levels[4];
            levelsOf(t, levels);
            if (full || levels[3] == 255)
                canvas[static_cast<size_t>(y) * canvasSize + x] = rgbOf(t);
            else
                ASSERT_EQ(levels[3], 0) << "a texel neither marked nor empty at " << x << ", " << y;
        }
    }

    void fill(const Fill &f)
    {
        drawn.push_back(f);
        const Span columns = spanOnCanvas(f.x1, f.x2), rows = spanOnCanvas(f.y1, f.y2);
        if (pendFill(pending, columns, rows, f.r, f.g, f.b))
            return;
        flush();
        const auto level = canvasConversions::level;
        paint(columns, rows,
              static_cast<uint32_t>(level(f.r)) << 16 | level(f.g) << 8 | level(f.b));
    }

    void pixel(int x, int y, int r, int g, int b)
    {
        using canvasConversions::inRange;
        if (!(inRange(x, canvasSize) && inRange(y, canvasSize) && inRange(r, 256) &&
              inRange(g, 256) && inRange(b, 256)))
            return fill({x, y, x, y, r, g, b});
        drawn.push_back({x, y, x, y, r, g, b});
        pendPixel(
            pending, x, y,
            texelOf(static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b)));
    }

    void clear()
    {
        drawn.clear();
        pendClear(pending);
    }

    // Flushes, then holds the canvas against the picture model.
    ::testing::AssertionResult present()
    {
        flush();
        Image got;
        got.width = got.height = canvasSize;
        got.pixels = canvas;
        std::string description;
        const size_t differ = compareImages(got, expectedPicture(drawn), description);
        if (differ == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << differ << " pixels differ: " << description;
    }

    // Runs commands, one a line: "P x y r g b", "R x1 y1 x2 y2 r g b", "C",
    // or "F", which presents; false at the first present that differs.
    ::testing::AssertionResult run(const std::string &commands)
    {
        std::istringstream lines(commands);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream in(line);
            char what = 0;
            in >> what;
            int v[7] = {};
            if (what == 'P' && in >> v[0] >> v[1] >> v[2] >> v[3] >> v[4])
                pixel(v[0], v[1], v[2], v[3], v[4]);
            else if (what == 'R' && in >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6])
                fill({v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
            else if (what == 'C')
                clear();
            else if (what == 'F') {
                if (auto shown = present(); !shown)
                    return shown << " at the present after: " << line;
            } else
                return ::testing::AssertionFailure() << "not a command: " << line;
        }
        return ::testing::AssertionSuccess();
    }
};

// Pixel commands over columns x rows, in colours that differ from pixel to
// pixel.
std::string pixels(Span columns, Span rows)
{
    std::string out;
    for (int y = rows.first; y <= rows.last; ++y)
        for (int x = columns.first; x <= columns.last; ++x)
            out += "P " + std::to_string(x) + " " + std::to_string(y) + " " +
                   std::to_string(x % 256) + " " + std::to_string(y % 256) + " " +
                   std::to_string((x + y) % 256) + "\n";
    return out;
}

// pixels(columns, rows) but for the pixel (x, y), and with it every other
// pixel of the rows `sparse`.
std::string pixelsBut(Span columns, Span rows, int x, int y, Span sparse = nothingPending)
{
    std::string out;
    for (int row = rows.first; row <= rows.last; ++row)
        for (int column = columns.first; column <= columns.last; ++column)
            if (!(column == x && row == y) &&
                !(row >= sparse.first && row <= sparse.last && column % 2 == 1))
                out += pixels({column, column}, {row, row});
    return out;
}

// A background that no flush hands over: too large to wait.
const std::string background = "R 0 0 511 511 9 9 9\n";
const Span wholeCanvas = {0, canvasSize - 1};

// The same pixel written n times, in turning colours.
std::string onePixel(int x, int y, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "P " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(i % 256) +
               " 7 " + std::to_string(255 - i % 256) + "\n";
    return out;
}

struct FlushCase {
    const char *name;
    std::string commands;
    std::vector<Shape> flushes; // every flush that handed anything over, in order
};

Shape replay(Span columns, Span rows, size_t fills, bool clear = false)
{
    return {clear, false, columns, rows, fills, 0, ""};
}

Shape upload(Span columns, Span rows, const std::string &bands, bool clear = false)
{
    return {clear, true, columns, rows, 0, canvasSize, bands};
}

const Shape clearOnly = {true, false, nothingPending, nothingPending, 0, 0, ""};

std::vector<FlushCase> flushCases()
{
    return {
        // A sprite narrower than the canvas: its rows lie 512 texels apart
        // in the image, not 100.
        {"NarrowAreaUploadsWithTheImagesRowLength",
         pixels({50, 149}, {200, 299}) + "F\n",
         {upload({50, 149}, {200, 299}, "full 200..299")}},
        {"WideAreaUploadsWholeRows",
         pixels({0, 511}, {10, 17}) + "F\n",
         {upload({0, 511}, {10, 17}, "full 10..17")}},
        // 1,024 fills are replayed; the 1,025th makes it an upload.
        {"ReplayUpToTheLimit", pixels({0, 31}, {0, 31}) + "F\n", {replay({0, 31}, {0, 31}, 1024)}},
        {"UploadPastTheLimit",
         pixels({0, 31}, {0, 31}) + "P 40 40 1 2 3\nF\n",
         {upload({0, 40}, {0, 40}, "partly 0..40")}},
        {"PixelWrittenManyTimesLastWins",
         onePixel(7, 9, 2000) + "F\n",
         {upload({7, 7}, {9, 9}, "partly 9..9")}},
        {"PixelWrittenUpToTheLimitIsReplayed",
         onePixel(7, 9, 1024) + "F\n",
         {replay({7, 7}, {9, 9}, 1024)}},
        // Clipped to the canvas, reversed corners (only what lies strictly
        // between), nothing at all, and colours clamped.
        {"ClippedReversedAndEmptyFills",
         "R -5 -5 3 3 255 0 0\nR 10 10 5 5 0 255 0\nR 505 505 600 600 300 -20 128\n"
         "R 20 20 19 40 255 255 255\nR 30 0 30 -10 255 255 255\nP -1 5 9 9 9\nP 5 512 9 9 9\n"
         "P 4 4 256 -1 0\nF\n",
         {replay({0, 511}, {0, 511}, 4)}},
        {"ClearMidwayDropsWhatCameBefore",
         pixels({0, 9}, {0, 9}) + "C\n" + pixels({20, 22}, {30, 31}) + "F\n",
         {replay({20, 22}, {30, 31}, 6, true)}},
        {"ClearAloneWaitsToo", "P 1 1 255 255 255\nC\nF\n", {clearOnly}},
        // A fill of 1,024 canvas pixels waits; one of 1,025 is drawn at
        // once, after what waits.
        {"FillOfTheLimitWaits",
         "R 0 0 31 31 1 2 3\nP 40 40 4 5 6\nF\n",
         {replay({0, 40}, {0, 40}, 2)}},
        {"FillPastTheLimitIsDrawn",
         "P 50 50 4 5 6\nR 0 0 40 24 1 2 3\nF\n",
         {replay({50, 50}, {50, 50}, 1)}},
        // A fill too large to wait hands over what waits first.
        {"LargeFillFlushesWhatWaitsFirst",
         "P 5 5 255 0 0\nR 0 0 99 99 0 0 255\nP 6 6 0 255 0\nF\n",
         {replay({5, 5}, {5, 5}, 1), replay({6, 6}, {6, 6}, 1)}},
        // Rows whose texels are all written are copied whole, the rest drawn
        // through their marks: one missing texel keeps what lay there.
        {"FrameWithOneTexelMissing",
         background + pixelsBut(wholeCanvas, wholeCanvas, 300, 200) + "F\n",
         {upload(wholeCanvas, wholeCanvas, "full 0..199 partly 200..200 full 201..511")}},
        {"FullRowsBesidePartlyWrittenOnes",
         background + pixelsBut({100, 199}, {10, 34}, -1, -1, {20, 24}) + "F\n",
         {upload({100, 199}, {10, 34}, "full 10..19 partly 20..24 full 25..34")}},
        // Fewer full rows than are worth an upload of their own are drawn
        // through their marks with the rows beside them.
        {"ShortRunsOfFullRowsAreDrawnWithTheRest",
         background + pixelsBut({0, 99}, {0, 14}, -1, -1, {3, 3}) + pixels({0, 99}, {20, 22}) +
             "F\n",
         {upload({0, 99}, {0, 22}, "partly 0..3 full 4..14 partly 15..22")}},
        // Fills over rows already full leave them full; one that widens the
        // area leaves full only the rows it adds to.
        {"FullyWrittenAreaThenFillsBeforeTheFlush",
         background + pixels({50, 149}, {50, 149}) +
             "R 60 60 69 69 1 2 3\nR 150 60 159 69 4 5 6\nF\n",
         {upload({50, 159}, {50, 149}, "partly 50..59 full 60..69 partly 70..149")}},
        {"ClearBetweenLeavesOnlyWhatCameAfter",
         background + pixels(wholeCanvas, {0, 9}) + "C\n" + pixels(wholeCanvas, {5, 12}) + "F\n",
         {upload(wholeCanvas, {5, 12}, "full 5..12", true)}},
        // A clear that the writes after it cover whole is left out; one
        // texel short, it is not.
        {"ClearUnderAWholeCanvasIsLeftOut",
         background + "C\n" + pixels(wholeCanvas, wholeCanvas) + "F\n",
         {upload(wholeCanvas, wholeCanvas, "full 0..511")}},
        {"ClearUnderAllButOneTexelStays",
         background + "C\n" + pixelsBut(wholeCanvas, wholeCanvas, 511, 511) + "F\n",
         {upload(wholeCanvas, wholeCanvas, "full 0..510 partly 511..511", true)}},
        // Marks left behind by one upload would paint old texels over the
        // large fill at the next one, whose area covers them.
        {"MarksEmptiedAtEachFlush",
         pixels({100, 139}, {100, 139}) + "F\nR 0 0 511 511 9 9 9\n" + pixels({90, 94}, {90, 94}) +
             pixels({145, 149}, {145, 149}) + onePixel(120, 120, 1000) + "F\n",
         {upload({100, 139}, {100, 139}, "full 100..139"),
          upload({90, 149}, {90, 149}, "partly 90..149")}},
    };
}

void PrintTo(const FlushCase &c, std::ostream *out) { *out << c.name; }

class Flushes : public ::testing::TestWithParam<FlushCase> {};

TEST_P(Flushes, HandOverThePictureInOrder)
{
    const FlushCase &c = GetParam();
    Simulated s;
    ASSERT_TRUE(s.run(c.commands));
    EXPECT_EQ(s.flushes, c.flushes);
    EXPECT_FALSE(anythingPending(s.pending));
}

INSTANTIATE_TEST_SUITE_P(PendingWrites, Flushes, ::testing::ValuesIn(flushCases()),
                         [](const ::testing::TestParamInfo<FlushCase> &info) {
                             return std::string(info.param.name);
                         });

// Random streams of pixels (many on a few spots), small and large fills,
// clears and presents, from several seeds: every present shows the commands
// in order, however the flushes fall.
TEST(PendingWrites, RandomStreamsShowTheCommandsInOrder)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        auto between = [&](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        Simulated s;
        std::string commands;
        for (int i = 0; i < 40000; ++i) {
            // Presents about every 2,000 commands: some runs between them
            // are replayed, others uploaded.
            const int kind = between(0, 9999) / 10;
            if (between(0, 1999) == 0) {
                commands += "F\n";
                continue;
            }
            const int x = between(-3, 514), y = between(-3, 514);
            auto colour = [&] { return between(0, 19) == 0 ? between(-50, 300) : between(0, 255); };
            if (kind < 1)
                commands += "C\n";
            else if (kind < 300)
                commands += "P " + std::to_string(between(60, 63)) + " " +
                            std::to_string(between(60, 63)) + " " + std::to_string(colour()) +
                            " 1 2\n";
            else if (kind < 900)
                commands += "P " + std::to_string(x) + " " + std::to_string(y) + " " +
                            std::to_string(colour()) + " " + std::to_string(colour()) + " 3\n";
            else {
                // Fills too large to wait, which flush what waits, only in
                // every other stretch of 5,000 commands.
                const bool large = (i / 5000) % 2 == 1;
                const int most = large && kind >= 980 ? 300 : large ? 40 : 20;
                commands += "R " + std::to_string(x) + " " + std::to_string(y) + " " +
                            std::to_string(x + between(-5, most)) + " " +
                            std::to_string(y + between(-5, most)) + " " + std::to_string(colour()) +
                            " " + std::to_string(colour()) + " 4\n";
            }
        }
        ASSERT_TRUE(s.run(commands + "F\n")) << "seed " << seed;
        bool uploaded = false, replayed = false;
        for (const Shape &f : s.flushes)
            (f.upload ? uploaded : replayed) = true;
        EXPECT_TRUE(uploaded && replayed) << "seed " << seed << " took only one way";
    }
}

} // namespace
