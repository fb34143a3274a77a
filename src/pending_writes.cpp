// The pending writes' bookkeeping (pending_writes.h): fills written into the
// image and its pending area, and what a flush hands over. No OpenGL here:
// canvas.cpp draws the flush.
#include "pending_writes.h"

using canvasConversions::canvasSize;
using canvasConversions::level;
using canvasConversions::Span;

void startPending(PendingWrites &p)
{
    p.image.assign(static_cast<size_t>(protocol::canvasArea), 0);
    p.written.assign(canvasSize, 0);
    p.marked.assign(static_cast<size_t>(protocol::canvasArea) / 64, 0);
    p.fills.clear();
    p.fills.reserve(replayLimit);
    p.replayable = true;
    p.columns = p.rows = nothingPending;
    p.clear = false;
}

// The texel of canvas pixel (x, y), both 0..511.
static Texel *texelAt(PendingWrites &p, int x, int y) { return p.image.data() + texelIndex(x, y); }

bool pendFill(PendingWrites &p, Span columns, Span rows, int r, int g, int b)
{
    const long area = columns.length() * rows.length();
    if (area > pendingLimit)
        return false;
    if (area == 0)
        return true;
    const PendingFill fill = {columns, rows, texelOf(level(r), level(g), level(b))};
    for (int y = rows.first; y <= rows.last; ++y) {
        int newlyMarked = 0;
        for (int x = columns.first; x <= columns.last; ++x) {
            const size_t at = texelIndex(x, y);
            p.image[at] = fill.texel;
            uint64_t &word = p.marked[at / 64];
            const uint64_t bit = 1ull << (at % 64);
            newlyMarked += (word & bit) == 0;
            word |= bit;
        }
        p.written[static_cast<size_t>(y)] += static_cast<uint16_t>(newlyMarked);
    }
    coverPlace(p.columns, columns.first);
    coverPlace(p.columns, columns.last);
    coverPlace(p.rows, rows.first);
    coverPlace(p.rows, rows.last);
    if (p.fills.size() < replayLimit)
        p.fills.push_back(fill);
    else
        p.replayable = false;
    return true;
}

void pendClear(PendingWrites &p)
{
    emptyPending(p);
    p.clear = true;
}

// Whether row y has every texel of the area's columns marked.
static bool rowFull(const PendingWrites &p, int y)
{
    return p.written[static_cast<size_t>(y)] == p.columns.length();
}

// Whether every texel of the canvas is marked.
static bool canvasWritten(const PendingWrites &p)
{
    if (p.columns.length() != canvasSize || p.rows.length() != canvasSize)
        return false;
    const PendingBand band = pendingBand(p, 0);
    return band.full && band.rows.last == canvasSize - 1;
}

PendingFlush pendingFlush(const PendingWrites &p)
{
    PendingFlush flush;
    flush.clear = p.clear;
    if (p.columns.last < 0)
        return flush;
    flush.clear = p.clear && !canvasWritten(p);
    flush.columns = p.columns;
    flush.rows = p.rows;
    if (p.replayable) {
        flush.fills = p.fills.data();
        flush.fillCount = p.fills.size();
    } else {
        flush.first = p.image.data() + texelIndex(p.columns.first, p.rows.last);
        flush.rowLength = canvasSize;
    }
    return flush;
}

PendingBand pendingBand(const PendingWrites &p, int from)
{
    const bool full = rowFull(p, from);
    int last = from;
    while (last < p.rows.last && rowFull(p, last + 1) == full)
        ++last;
    return {{from, last}, full};
}

void emptyPending(PendingWrites &p)
{
    const size_t rowBytes = static_cast<size_t>(p.columns.length()) * sizeof(Texel);
    for (int y = p.rows.first; y <= p.rows.last && rowBytes; ++y) {
        memset(texelAt(p, p.columns.first, y), 0, rowBytes);
        p.written[static_cast<size_t>(y)] = 0;
        // A row's marks fill whole words, none of them another row's.
        memset(&p.marked[texelIndex(0, y) / 64], 0, canvasSize / 8);
    }
    p.columns = p.rows = nothingPending;
    p.fills.clear();
    p.replayable = true;
    p.clear = false;
}
