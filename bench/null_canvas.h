// A canvas that draws nothing, for measuring the command channel on its
// own: linking null_canvas.cpp takes the place of the real canvas. It keeps
// a tally of the calls and a checksum of their arguments, so a run can show
// that every command arrived with the values that were sent.
#pragma once

#include <cstdint>

struct CanvasTally {
    long rects = 0, clears = 0, presents = 0;
    uint64_t checksum = 0; // over every drawRect's arguments, in call order
};

// Folds one drawRect's arguments into a checksum, as the null canvas does.
uint64_t foldRect(uint64_t checksum, int x1, int y1, int x2, int y2, int r, int g, int b);

// Everything since the last takeCanvasTally; starts a new tally.
CanvasTally takeCanvasTally();
