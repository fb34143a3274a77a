// The numbers the canvas takes from a command's integers: the intensities
// and strip edges it hands OpenGL, the canvas pixels a fill covers (Span) and
// the 8-bit level a pending write stores. Each float is a double-precision
// expression rounded once to single precision; for the values commands
// mostly carry (colours 0..255, corners 0..511) it is read from a table built
// at compile time from the same expression, bit for bit alike. Internal to
// the canvas and its pending writes; the tests hold the values against the
// screen, and the stand-in canvases count work with areaOnCanvas.
#pragma once

#include <array>

#include "protocol.h"

namespace canvasConversions {

// A pixel's square runs from its centre -0.5 to +0.5; a strip reaches 0.001
// further so that no pixel centre lies on its outline, and each edge pixel
// is either clearly in or clearly out. Canvas pixels.
constexpr double margin = 0.501;
constexpr int colourLevels = 256; // colour components 0..255
using protocol::canvasSize;

// The defining expressions, used outside the tables' ranges.
constexpr float intensityOf(int c) { return static_cast<float>(c / 255.0); }
constexpr float lowEdgeOf(int v) { return static_cast<float>(v - margin); }
constexpr float highEdgeOf(int v) { return static_cast<float>(v + margin); }

// f(0) .. f(size - 1), at compile time.
template <int size, float (*f)(int)> constexpr std::array<float, size> tableOf()
{
    std::array<float, size> t{};
    for (int i = 0; i < size; ++i)
        t[static_cast<size_t>(i)] = f(i);
    return t;
}

constexpr std::array<float, colourLevels> intensities = tableOf<colourLevels, intensityOf>();
constexpr std::array<float, canvasSize> lowEdges = tableOf<canvasSize, lowEdgeOf>();
constexpr std::array<float, canvasSize> highEdges = tableOf<canvasSize, highEdgeOf>();

// Whether 0 <= v < size (size positive), in one unsigned comparison.
constexpr bool inRange(int v, int size)
{
    return static_cast<unsigned>(v) < static_cast<unsigned>(size);
}

// c / 255.0, in single precision: OpenGL's intensity, 1 for full.
inline float intensity(int c)
{
    return inRange(c, colourLevels) ? intensities[static_cast<unsigned>(c)] : intensityOf(c);
}

// The 8-bit level OpenGL stores for intensity(c): c clamped to 0..255, as
// OpenGL clamps the intensity to 0..1 and each of 0..255 over 255.0 comes
// back to itself. What a pending write stores.
constexpr unsigned char level(int c)
{
    return static_cast<unsigned char>(c < 0 ? 0 : c > colourLevels - 1 ? colourLevels - 1 : c);
}

// Canvas pixels first..last on one axis; empty where last < first.
struct Span {
    int first, last;
    constexpr long length() const
    {
        return last >= first ? static_cast<long>(last) - first + 1 : 0;
    }
};

// The canvas pixels on one axis that a strip from lowEdge(a) to highEdge(b)
// fills: a..b where a <= b, else those strictly between; clipped to 0..511.
constexpr Span spanOnCanvas(int a, int b)
{
    const long first = a <= b ? a : static_cast<long>(b) + 1;
    const long last = a <= b ? b : static_cast<long>(a) - 1;
    // Clipped on both sides, so that an empty span stays within int too.
    auto clip = [](long v) {
        return static_cast<int>(v < -1 ? -1 : v > canvasSize ? canvasSize : v);
    };
    return {clip(first > 0 ? first : 0), clip(last < canvasSize - 1 ? last : canvasSize - 1)};
}

// The canvas pixels a fill from (x1, y1) to (x2, y2) covers.
constexpr long areaOnCanvas(int x1, int y1, int x2, int y2)
{
    return spanOnCanvas(x1, x2).length() * spanOnCanvas(y1, y2).length();
}

// v - margin and v + margin, in single precision: a strip's outline on one
// axis, in canvas coordinates.
inline float lowEdge(int v)
{
    return inRange(v, canvasSize) ? lowEdges[static_cast<unsigned>(v)] : lowEdgeOf(v);
}

inline float highEdge(int v)
{
    return inRange(v, canvasSize) ? highEdges[static_cast<unsigned>(v)] : highEdgeOf(v);
}

} // namespace canvasConversions
