// The pending writes: single pixels, small fills and clears that wait to be
// handed to OpenGL together, in an image of the canvas's size. Plain data,
// no OpenGL: the canvas (canvas.cpp) asks what a flush hands over
// (pendingFlush), draws that, and empties them (emptyPending).
//
// The image is not a copy of the picture: it holds only the writes since the
// last flush, each flush empties it, and nothing is ever read back into it.
// Its rows run bottom up, as OpenGL keeps a texture's, so that any run of
// canvas rows is one upload. Why the canvas has them: docs/canvas.md,
// Drawing and presenting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "canvas_conversions.h"

// The largest fill, in canvas pixels, that waits; a larger one is drawn as
// it arrives, after a flush (why 1,024: docs/benchmark.md, The canvas's
// pending writes).
constexpr long pendingLimit = 1024;
// The most fills a flush replays one by one, in order; past it, the pending
// area is uploaded instead (why: docs/benchmark.md, The canvas's pending
// writes).
constexpr size_t replayLimit = 1024;

// A texel of the pending image, one word whose bytes lie in memory as OpenGL
// reads GL_RGBA with GL_UNSIGNED_BYTE: red, green, blue, then the mark, 255
// where a write came since the last flush and 0 where none did.
using Texel = uint32_t;

// The texel of levels r, g and b (0..255 each, not clamped here), marked.
constexpr Texel texelOf(uint32_t r, uint32_t g, uint32_t b)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return r << 24 | g << 16 | b << 8 | 0xffu;
#else
    return r | g << 8 | b << 16 | 0xff000000u;
#endif
}

// The texel's red, green and blue levels (0..255) and its mark.
inline void levelsOf(Texel texel, uint8_t out[4]) { memcpy(out, &texel, sizeof texel); }

// A fill that waits: the canvas pixels it covers and their texel.
struct PendingFill {
    canvasConversions::Span columns, rows; // on the canvas, neither empty
    Texel texel;
};

// The empty span of the pending area with nothing pending: covering any
// place on the canvas sets both its ends.
constexpr canvasConversions::Span nothingPending = {canvasConversions::canvasSize, -1};

// The writes since the last flush, and the image they are written into.
struct PendingWrites {
    // canvasSize x canvasSize texels, the canvas's bottom row first (see
    // texelIndex); empty until startPending.
    std::vector<Texel> image;
    // A bit for each texel, in the image's order, set as it is marked: a
    // flush finds the rows whose texels are all marked in this 32 KiB map, a
    // row's 8 words, never in the image.
    std::vector<uint64_t> marked;
    // The fills since the last flush, in order, while there are at most
    // replayLimit; replayable turns false at the one after.
    std::vector<PendingFill> fills;
    bool replayable = true;
    // The pending area, the bounding box of the writes: nothingPending on
    // both axes when there are none.
    canvasConversions::Span columns = nothingPending, rows = nothingPending;
    bool clear = false; // a clear waits, to come before the writes
};

// What a flush hands to OpenGL, in this order: a clear, then either the
// fills one by one, or the pending area's texels (columns x rows), each
// marked texel drawn over the canvas and each unmarked one leaving it be;
// in a band of rows whose texels are all marked (pendingBand), every texel
// may be copied as it is. A clear that every texel of the canvas, all
// written, would cover is left out.
struct PendingFlush {
    bool clear = false;
    const PendingFill *fills = nullptr; // fillCount of them; null for an upload
    size_t fillCount = 0;
    canvasConversions::Span columns = nothingPending, rows = nothingPending; // empty for none
    // The area's bottom left texel, the first of its last row in memory;
    // the rows above it follow rowLength texels apart.
    const Texel *first = nullptr;
    int rowLength = 0;
};

// The fewest full rows a flush copies whole: each copy is an upload of its
// own, which costs the renderer more than drawing a few rows through their
// marks (docs/canvas.md, Drawing and presenting).
constexpr int copiedRows = 8;

// A run of the pending area's rows, canvas rows top to bottom: at least
// copiedRows in which each texel of the area's columns is marked (full), or
// rows that are not full beside shorter runs of full ones.
struct PendingBand {
    canvasConversions::Span rows;
    bool full;
};

// Makes the image, with nothing pending. Call once before anything waits.
void startPending(PendingWrites &p);

// Where the fill over columns by rows (spans on the canvas) covers at most
// pendingLimit pixels, makes it wait in (r, g, b), each clamped to 0..255,
// and returns true (one that covers none waits as nothing); else false.
bool pendFill(PendingWrites &p, canvasConversions::Span columns, canvasConversions::Span rows,
              int r, int g, int b);

// Clears the canvas: what waits is dropped, and a clear waits in its place.
void pendClear(PendingWrites &p);

// Whether a flush would hand anything over.
inline bool anythingPending(const PendingWrites &p) { return p.clear || p.columns.last >= 0; }

// What a flush of p hands to OpenGL; valid until p next changes.
PendingFlush pendingFlush(const PendingWrites &p);

// The longest band of the pending area's rows that begins at canvas row
// `from`, one of the area's.
PendingBand pendingBand(const PendingWrites &p, int from);

// Where the texel of canvas pixel (x, y), both 0..511, lies in the image.
constexpr size_t texelIndex(int x, int y)
{
    return static_cast<size_t>(canvasConversions::canvasSize - 1 - y) *
               canvasConversions::canvasSize +
           static_cast<size_t>(x);
}

// Empties p once its flush has been handed over: the marks of the area
// cleared, the fills forgotten.
void emptyPending(PendingWrites &p);

// Grows the span, nothingPending or not, to cover v.
inline void coverPlace(canvasConversions::Span &area, int v)
{
    if (v < area.first)
        area.first = v;
    if (v > area.last)
        area.last = v;
}

// pendFill for the single canvas pixel (x, y), both 0..511, with the texel
// of its colour: the command clients send most, inlined where it is called.
inline void pendPixel(PendingWrites &p, int x, int y, Texel texel)
{
    const size_t at = texelIndex(x, y);
    p.image[at] = texel;
    p.marked[at / 64] |= 1ull << (at % 64);
    coverPlace(p.columns, x);
    coverPlace(p.rows, y);
    if (!p.replayable)
        return;
    if (p.fills.size() < replayLimit)
        p.fills.push_back({{x, x}, {y, y}, texel});
    else
        p.replayable = false;
}
