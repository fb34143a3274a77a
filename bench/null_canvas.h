// A canvas that draws nothing, for measuring the command channel on its
// own: linking null_canvas.cpp takes the place of the real canvas. It keeps
// a tally of the calls and a checksum of their arguments, so a run can show
// that every command arrived with the values that were sent.
#pragma once

#include <cstdint>

struct CanvasTally {
    long rects = 0, clears = 0, presents = 0;
    uint64_t checksum = 0; // over every drawRect's arguments
};

// One drawRect's share of the checksum. Each argument has its own weight, so
// a value read into the wrong place shows; a sum, so that the stand-in costs
// little beside the code it measures.
inline uint64_t rectSum(int x1, int y1, int x2, int y2, int r, int g, int b)
{
    auto u = [](int v) { return static_cast<uint64_t>(static_cast<uint32_t>(v)); };
    return u(x1) + 3 * u(y1) + 5 * u(x2) + 7 * u(y2) + 11 * u(r) + 13 * u(g) + 17 * u(b);
}

// Everything since the last takeCanvasTally; starts a new tally.
CanvasTally takeCanvasTally();
