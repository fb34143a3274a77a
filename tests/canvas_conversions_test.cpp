// drawRect's colour and vertex numbers, read from tables where the values
// are common, against the expressions they stand for: c / 255.0 and
// v -/+ 0.501 computed in double precision, then rounded to single. Compared
// bit for bit, over every value the tables hold and values either side.
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "canvas_conversions.h"

namespace {

using namespace canvasConversions;

uint32_t bitsOf(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Evaluated at run time, in the test, as drawRect used to: the operands go
// through volatile so that the compiler cannot fold the expressions.
float referenceIntensity(int c)
{
    volatile double divisor = 255.0;
    return static_cast<float>(c / divisor);
}

float referenceEdge(int v, double sign)
{
    volatile double m = 0.501;
    return static_cast<float>(v + sign * m);
}

// Every table entry, the values next to the tables' ends, and far ones.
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

TEST(CanvasConversions, ColourIntensityAsComputedInDouble)
{
    for (int c : valuesAround(colourLevels))
        EXPECT_EQ(bitsOf(intensity(c)), bitsOf(referenceIntensity(c))) << "component " << c;
    EXPECT_EQ(intensity(255), 1.0f);
    EXPECT_EQ(intensity(0), 0.0f);
}

TEST(CanvasConversions, StripEdgesAsComputedInDouble)
{
    for (int v : valuesAround(canvasPixels)) {
        EXPECT_EQ(bitsOf(lowEdge(v)), bitsOf(referenceEdge(v, -1.0))) << "low edge of " << v;
        EXPECT_EQ(bitsOf(highEdge(v)), bitsOf(referenceEdge(v, 1.0))) << "high edge of " << v;
    }
}

// Where single precision alone would round differently from the double
// expression, the tables still give the double one: a computation in float
// would not pass the tests above.
TEST(CanvasConversions, SinglePrecisionAloneWouldDiffer)
{
    int differing = 0;
    for (int c = 0; c < colourLevels; ++c) {
        volatile float divisor = 255.0f;
        differing += bitsOf(static_cast<float>(c) / divisor) != bitsOf(referenceIntensity(c));
    }
    for (int v = 0; v < canvasPixels; ++v) {
        volatile float m = 0.501f;
        differing += bitsOf(static_cast<float>(v) - m) != bitsOf(referenceEdge(v, -1.0));
    }
    EXPECT_GT(differing, 0);
}

} // namespace
