// The numbers drawRect hands to OpenGL, computed from the command's integers.
// Each is defined as a double-precision expression rounded once to single
// precision; for the values commands mostly carry (colours 0..255, corners
// 0..511) the results are read from tables built at compile time from the
// same expressions, so every value is bit for bit what the expression gives.
// Internal to the canvas; the tests include it to hold the values against
// what they must do on screen.
#pragma once

#include <array>

#include "protocol.h"

namespace canvasConversions {

// A pixel's square runs from its centre -0.5 to +0.5; a strip reaches 0.001
// further so that no pixel centre lies on its outline, and each edge pixel
// is either clearly in or clearly out. Canvas pixels.
constexpr double margin = 0.501;
constexpr int colourLevels = 256;                  // colour components 0..255
constexpr int canvasPixels = protocol::canvasSize; // canvas pixels in each direction

// The defining expressions, used outside the tables' ranges.
constexpr float intensityOf(int c) { return static_cast<float>(c / 255.0); }
constexpr float lowEdgeOf(int v) { return static_cast<float>(v - margin); }
constexpr float highEdgeOf(int v) { return static_cast<float>(v + margin); }

template <int size, float (*f)(int)> constexpr std::array<float, size> tableOf()
{
    std::array<float, size> t{};
    for (int i = 0; i < size; ++i)
        t[static_cast<size_t>(i)] = f(i);
    return t;
}

constexpr std::array<float, colourLevels> intensities = tableOf<colourLevels, intensityOf>();
constexpr std::array<float, canvasPixels> lowEdges = tableOf<canvasPixels, lowEdgeOf>();
constexpr std::array<float, canvasPixels> highEdges = tableOf<canvasPixels, highEdgeOf>();

// One unsigned comparison tests both ends of the range.
constexpr bool inRange(int v, int size)
{
    return static_cast<unsigned>(v) < static_cast<unsigned>(size);
}

// c / 255.0, in single precision: OpenGL's intensity, 1 for full.
inline float intensity(int c)
{
    return inRange(c, colourLevels) ? intensities[static_cast<unsigned>(c)] : intensityOf(c);
}

// v - 0.501 and v + 0.501, in single precision: a strip's outline on one
// axis, in canvas coordinates.
inline float lowEdge(int v)
{
    return inRange(v, canvasPixels) ? lowEdges[static_cast<unsigned>(v)] : lowEdgeOf(v);
}

inline float highEdge(int v)
{
    return inRange(v, canvasPixels) ? highEdges[static_cast<unsigned>(v)] : highEdgeOf(v);
}

} // namespace canvasConversions
