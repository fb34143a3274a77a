// What the channel benchmark's canvas saw: a tally of the calls and a
// checksum of their arguments, kept by whichever stand-in it links (the
// canvas that draws nothing, or the real canvas over OpenGL calls that do
// nothing), so each run can show that every command arrived with the values
// that were sent.
#pragma once

#include <cstdint>

#include "canvas.h"

struct CanvasTally {
    long draws = 0, clears = 0, presents = 0;
    uint64_t checksum = 0; // over every drawing call's arguments

    bool operator==(const CanvasTally &o) const
    {
        return draws == o.draws && clears == o.clears && presents == o.presents &&
               checksum == o.checksum;
    }
};

// Everything canvas saw since the last takeCanvasTally; starts a new tally.
CanvasTally takeCanvasTally(Canvas &canvas);

// The canvas the tally comes from, for the benchmark's heading.
extern const char canvasDescription[];
