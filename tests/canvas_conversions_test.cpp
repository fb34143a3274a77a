// The numbers drawRect hands to OpenGL, held against what they must do on
// screen: a colour component 0..255 comes back as itself from an 8-bit
// channel, one out of range clamps, and a strip's outline lies just outside
// the pixels it covers and far from every pixel centre.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "canvas_conversions.h"

namespace {

using namespace canvasConversions;

// Values either side of both ends of a range of size, and far ones.
std::vector<int> valuesAround(int size)
{
    std::vector<int> values;
    for (int v = -3; v < size + 3; ++v)
        values.push_back(v);
    for (int v : {-1000, 1000, 16777215, 16777216, 16777217, -16777217, 123456789, INT_MAX, INT_MIN,
                  INT_MAX - 1, INT_MIN + 1})
        values.push_back(v);
    return values;
}

// OpenGL stores a colour in an 8-bit channel as round(f * 255) of f clamped
// to 0..1. The intensity must land so near c / 255 that any rounding gives c.
TEST(CanvasConversions, EveryComponentComesBackFromAnEightBitChannel)
{
    for (int c = 0; c < colourLevels; ++c)
        EXPECT_NEAR(static_cast<double>(intensity(c)) * 255.0, c, 1e-4) << "component " << c;
    EXPECT_EQ(intensity(0), 0.0f);
    EXPECT_EQ(intensity(255), 1.0f);
}

// What an 8-bit channel holds after OpenGL stores intensity f: f clamped to
// 0..1, times 255, rounded. A value that is not a number holds 0 here.
int storedLevel(float f)
{
    const double clamped = f >= 1.0f ? 1.0 : f > 0.0f ? f : 0.0;
    return static_cast<int>(std::lround(clamped * 255.0));
}

// Out of range, a component is passed on for OpenGL to clamp: the channel
// holds 255 above 255 and 0 below 0, as it holds each component in range.
TEST(CanvasConversions, ComponentsOutOfRangeClamp)
{
    for (int c : valuesAround(colourLevels))
        EXPECT_EQ(storedLevel(intensity(c)), std::clamp(c, 0, colourLevels - 1))
            << "component " << c << " gives " << intensity(c);
}

// A strip from x1 to x2 covers the pixel squares from x1 - 0.5 to x2 + 0.5.
// Its outline lies outside those squares, by at most 0.002 canvas pixel, so
// that a stretched window's screen pixels whose centres lie in them are
// covered, and more than 0.49 from every pixel centre, so that no centre
// lies on it. Checked wherever an outline can fall on the canvas or beside
// it; farther off, clipping decides (see below).
TEST(CanvasConversions, StripOutlineJustOutsideThePixels)
{
    for (int v = -canvasSize; v < 2 * canvasSize; ++v) {
        const double low = lowEdge(v), high = highEdge(v);
        EXPECT_LT(low, v - 0.5) << "low edge of " << v;
        EXPECT_GT(low, v - 0.502) << "low edge of " << v;
        EXPECT_GT(high, v + 0.5) << "high edge of " << v;
        EXPECT_LT(high, v + 0.502) << "high edge of " << v;
    }
}

// The canvas pixels, first to last, whose centres lie between two edges;
// first > last when there are none. Kept within -1..canvasSize.
struct Covered {
    long first, last;
    bool operator==(const Covered &o) const
    {
        return (first > last && o.first > o.last) || (first == o.first && last == o.last);
    }
};

Covered onCanvas(double first, double last)
{
    return {static_cast<long>(std::clamp(first, 0.0, double{canvasSize})),
            static_cast<long>(std::clamp(last, -1.0, canvasSize - 1.0))};
}

Covered centresBetween(double a, double b)
{
    return onCanvas(std::floor(std::min(a, b)) + 1, std::ceil(std::max(a, b)) - 1);
}

// What a rectangle from a to b covers on one axis: a to b when a <= b, else
// only those strictly between, of the canvas's pixels.
Covered coveredByRule(int a, int b) { return a <= b ? onCanvas(a, b) : onCanvas(b + 1.0, a - 1.0); }

// Far off the canvas, an edge still lies on the right side of it, so that a
// rectangle reaching there covers the canvas up to its border; and between
// any two corners, near or far, in either order, the strip covers the
// pixels the rule names.
TEST(CanvasConversions, FarEdgesStayOffTheCanvasInOrder)
{
    const double canvasLow = -0.5, canvasHigh = canvasSize - 0.5;
    const std::vector<int> values = valuesAround(canvasSize);
    for (int v : values) {
        const double low = lowEdge(v), high = highEdge(v);
        // Reaching the canvas's border from outside, or from its edge pixel.
        EXPECT_TRUE(v > 0 || low <= canvasLow) << "low edge of " << v << ": " << low;
        EXPECT_TRUE(v < canvasSize - 1 || high >= canvasHigh)
            << "high edge of " << v << ": " << high;
        // Not reaching the centre of the canvas's edge pixel from outside.
        EXPECT_TRUE(v >= 0 || high < canvasLow + 0.5) << "high edge of " << v << ": " << high;
        EXPECT_TRUE(v < canvasSize || low > canvasHigh - 0.5) << "low edge of " << v << ": " << low;
    }
    for (int a : values) {
        for (int b : values) {
            const Covered covered = centresBetween(lowEdge(a), highEdge(b));
            const Covered expected = coveredByRule(a, b);
            if (!(covered == expected))
                ADD_FAILURE() << a << " to " << b << " covers " << covered.first << " to "
                              << covered.last << ", not " << expected.first << " to "
                              << expected.last;
        }
    }
}

// What a pending write stores is what the strip path leaves in an 8-bit
// channel.
TEST(CanvasConversions, PendingLevelIsWhatTheStripStores)
{
    for (int c : valuesAround(colourLevels))
        EXPECT_EQ(level(c), storedLevel(intensity(c))) << "component " << c;
}

// The span a fill covers on one axis, which a pending write fills, is
// exactly the canvas pixels whose centres the strip from lowEdge(a) to
// highEdge(b) covers, for any two corners in either order.
TEST(CanvasConversions, SpanIsWhatTheStripCovers)
{
    const std::vector<int> values = valuesAround(canvasSize);
    for (int a : values) {
        for (int b : values) {
            const Span span = spanOnCanvas(a, b);
            const Covered covered = centresBetween(lowEdge(a), highEdge(b));
            if (!(Covered{span.first, span.last} == covered))
                ADD_FAILURE() << a << " to " << b << ": span " << span.first << " to " << span.last
                              << ", the strip " << covered.first << " to " << covered.last;
        }
    }
}

struct AreaCase {
    int x1, y1, x2, y2;
    long pixels;
};

// The canvas pixels a fill covers, which the canvas counts as the
// renderer's work.
TEST(CanvasConversions, AreaCountsTheCanvasPixelsCovered)
{
    const AreaCase cases[] = {
        {0, 0, 511, 511, 512 * 512},
        {-100, -100, 1000, 1000, 512 * 512},
        {10, 20, 19, 39, 10 * 20},
        {10, 0, 5, 0, 4}, // columns 6 to 9, strictly between
        {6, 0, 5, 0, 0},  // nothing between
        {600, 0, 700, 9, 0},
        {600, 0, 511, 0, 0}, // between, but off the canvas
        {INT_MIN, 0, INT_MAX, 0, 512},
        {INT_MAX, 0, INT_MIN, 0, 512},
        {3, 4, 3, 4, 1},
        {-1, 4, -1, 4, 0},
        {512, 0, 512, 0, 0},
    };
    for (const AreaCase &c : cases)
        EXPECT_EQ(areaOnCanvas(c.x1, c.y1, c.x2, c.y2), c.pixels)
            << c.x1 << " " << c.y1 << " " << c.x2 << " " << c.y2;
}

} // namespace
