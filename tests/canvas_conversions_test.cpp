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

// Out of range, a component is passed on for OpenGL to clamp: full intensity
// above 255, none below 0, and never a value that is not a number.
TEST(CanvasConversions, ComponentsOutOfRangeClamp)
{
    for (int c : valuesAround(colourLevels)) {
        const float f = intensity(c);
        EXPECT_TRUE(std::isfinite(f)) << "component " << c;
        EXPECT_TRUE(c <= 255 || f >= 1.0f) << "component " << c << " gives " << f;
        EXPECT_TRUE(c >= 0 || f <= 0.0f) << "component " << c << " gives " << f;
    }
}

// A strip from x1 to x2 covers the pixel squares from x1 - 0.5 to x2 + 0.5.
// Its outline lies outside those squares, by at most 0.002 canvas pixel, so
// that a stretched window's screen pixels whose centres lie in them are
// covered, and more than 0.49 from every pixel centre, so that no centre
// lies on it. Checked wherever an outline can fall on the canvas or beside
// it; farther off, clipping decides (see below).
TEST(CanvasConversions, StripOutlineJustOutsideThePixels)
{
    for (int v = -canvasPixels; v < 2 * canvasPixels; ++v) {
        const double low = lowEdge(v), high = highEdge(v);
        EXPECT_LT(low, v - 0.5) << "low edge of " << v;
        EXPECT_GT(low, v - 0.502) << "low edge of " << v;
        EXPECT_GT(high, v + 0.5) << "high edge of " << v;
        EXPECT_LT(high, v + 0.502) << "high edge of " << v;
    }
}

// Far off the canvas, an edge still lies on the right side of it, so that a
// rectangle reaching there covers the canvas up to its border, and edges
// keep their order.
TEST(CanvasConversions, FarEdgesStayOffTheCanvasInOrder)
{
    const double canvasLow = -0.5, canvasHigh = canvasPixels - 0.5;
    std::vector<int> values = valuesAround(canvasPixels);
    std::sort(values.begin(), values.end());
    for (int v : values) {
        const double low = lowEdge(v), high = highEdge(v);
        EXPECT_TRUE(std::isfinite(low) && std::isfinite(high)) << v;
        EXPECT_LE(low, high) << v;
        // Reaching the canvas's border from outside, or from its edge pixel.
        EXPECT_TRUE(v > 0 || low <= canvasLow) << "low edge of " << v << ": " << low;
        EXPECT_TRUE(v < canvasPixels - 1 || high >= canvasHigh)
            << "high edge of " << v << ": " << high;
        // Not reaching the centre of the canvas's edge pixel from outside.
        EXPECT_TRUE(v >= 0 || high < canvasLow + 0.5) << "high edge of " << v << ": " << high;
        EXPECT_TRUE(v < canvasPixels || low > canvasHigh - 0.5)
            << "low edge of " << v << ": " << low;
    }
    for (size_t i = 1; i < values.size(); ++i) {
        EXPECT_LE(lowEdge(values[i - 1]), lowEdge(values[i])) << values[i];
        EXPECT_LE(highEdge(values[i - 1]), highEdge(values[i])) << values[i];
    }
}

// What a pending write stores is what the strip path leaves in an 8-bit
// channel: round(f * 255) of the intensity clamped to 0..1.
TEST(CanvasConversions, PendingLevelIsWhatTheStripStores)
{
    for (int c : valuesAround(colourLevels)) {
        const double f = std::min(1.0, std::max(0.0, static_cast<double>(intensity(c))));
        EXPECT_EQ(level(c), static_cast<int>(std::lround(f * 255.0))) << "component " << c;
    }
}

// The span a fill covers on one axis is exactly the canvas pixels whose
// centres lie inside the strip from lowEdge(a) to highEdge(b), in either
// order, so that a pending write and a strip cover the same pixels.
TEST(CanvasConversions, SpanIsWhatTheStripCovers)
{
    std::vector<int> values;
    for (int v = -3; v < 6; ++v)
        values.push_back(v);
    for (int v = canvasPixels - 6; v < canvasPixels + 3; ++v)
        values.push_back(v);
    for (int v : {100, 101, 102, 300, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1})
        values.push_back(v);
    for (int a : values) {
        for (int b : values) {
            const double low = std::min(lowEdge(a), highEdge(b));
            const double high = std::max(lowEdge(a), highEdge(b));
            int first = canvasPixels, last = -1;
            for (int p = 0; p < canvasPixels; ++p) {
                if (low < p && p < high) {
                    first = std::min(first, p);
                    last = std::max(last, p);
                }
            }
            const Span span = spanOnCanvas(a, b);
            const long length = last >= first ? last - first + 1 : 0;
            EXPECT_EQ(span.length(), length) << a << " to " << b;
            if (length > 0) {
                EXPECT_EQ(span.first, first) << a << " to " << b;
                EXPECT_EQ(span.last, last) << a << " to " << b;
            }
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
