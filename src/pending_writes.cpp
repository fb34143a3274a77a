// The pending writes' bookkeeping (pending_writes.h): fills written into the
// image and its pending area, and what a flush hands over. No OpenGL here:
// canvas.cpp draws the flush.
#include "pending_writes.h"

#include <algorithm>

using canvasConversions::canvasSize;
using canvasConversions::level;
using canvasConversions::Span;

void startPending(PendingWrites &p)
{
    p.image.assign(static_cast<size_t>(protocol::canvasArea), 0);
    p.marked.assign(static_cast<size_t>(protocol::canvasArea) / 64, 0);
    p.fills.clear();
    p.fills.reserve(replayLimit);
    p.replayable = true;
    p.columns = p.rows = nothingPending;
    p.clear = false;
}

// The texel of canvas pixel (x, y), both 0..511.
static Texel *texelAt(PendingWrites &p, int x, int y) { return p.image.data() + texelIndex(x, y); }

// The bits of the map's words a row takes, canvasSize / 64: a column's bit
// is the same in every row's words.
constexpr int rowWords = canvasSize / 64;

// Sets in out[0..] the bits of columns in the row's words from the first
// that holds any of them; returns how many words that is.
static int columnMasks(Span columns, uint64_t out[rowWords])
{
    const int first = columns.first / 64, last = columns.last / 64;
    for (int w = first; w <= last; ++w) {
        const int low = w == first ? columns.first % 64 : 0;
        const int high = w == last ? columns.last % 64 : 63;
        out[w - first] = (~0ull >> (63 - high)) & (~0ull << low);
    }
    return last - first + 1;
}

bool pendFill(PendingWrites &p, Span columns, Span rows, int r, int g, int b)
{
    const long area = columns.length() * rows.length();
    if (area > pendingLimit)
        return false;
    if (area == 0)
        return true;
    const PendingFill fill = {columns, rows, texelOf(level(r), level(g), level(b))};
    const size_t length = static_cast<size_t>(columns.length());
    uint64_t masks[rowWords];
    const int words = columnMasks(columns, masks);
    for (int y = rows.first; y <= rows.last; ++y) {
        std::fill_n(texelAt(p, columns.first, y), length, fill.texel);
        uint64_t *word = &p.marked[texelIndex(columns.first, y) / 64];
        for (int w = 0; w < words; ++w)
            word[w] |= masks[w];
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
    // Must come first, since emptyPending also resets the clear flag.
    emptyPending(p);
    p.clear = true;
}

// Whether row y has every texel of the area's columns marked.
static bool rowFull(const PendingWrites &p, int y)
{
    uint64_t masks[rowWords];
    const int words = columnMasks(p.columns, masks);
    const uint64_t *word = &p.marked[texelIndex(p.columns.first, y) / 64];
    for (int w = 0; w < words; ++w)
        if ((word[w] & masks[w]) != masks[w])
            return false;
    return true;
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

// The last of the run of full rows from row `from`, a full one, on.
static int fullRunEnd(const PendingWrites &p, int from)
{
    int last = from;
    while (last < p.rows.last && rowFull(p, last + 1))
        ++last;
    return last;
}

PendingBand pendingBand(const PendingWrites &p, int from)
{
    int last = from - 1;
    while (last < p.rows.last) {
        const int next = last + 1;
        if (!rowFull(p, next)) {
            last = next;
            continue;
        }
        const int end = fullRunEnd(p, next);
        if (end - next + 1 >= copiedRows) {
            if (next == from)
                return {{from, end}, true};
            break;
        }
        last = end;
    }
    return {{from, last}, false};
}

void emptyPending(PendingWrites &p)
{
    const size_t rowBytes = static_cast<size_t>(p.columns.length()) * sizeof(Texel);
    for (int y = p.rows.first; y <= p.rows.last && rowBytes; ++y) {
        memset(texelAt(p, p.columns.first, y), 0, rowBytes);
        // A row's marks fill whole words, none of them another row's.
        memset(&p.marked[texelIndex(0, y) / 64], 0, canvasSize / 8);
    }
    p.columns = p.rows = nothingPending;
    p.fills.clear();
    p.replayable = true;
    p.clear = false;
}
