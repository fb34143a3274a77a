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
    p.fills.clear();
    // Room for the whole list up front: later pushes stop at replayLimit and clear() keeps the
    // capacity, so the list does not reallocate.
    p.fills.reserve(replayLimit);
    p.replayable = true;
    p.columns = p.rows = nothingPending;
    p.clear = false;
}

// The texel of canvas pixel (x, y), both 0..511.
static Texel *texelAt(PendingWrites &p, int x, int y)
{
    return p.image.data() + static_cast<size_t>(y) * canvasSize + static_cast<size_t>(x);
}

bool pendFill(PendingWrites &p, Span columns, Span rows, int r, int g, int b)
{
    const long area = columns.length() * rows.length();
    if (area > pendingLimit)
        return false;
    if (area == 0)
        return true;
    // texelOf does not clamp, so level has to come first: a value above 255 would spill into the
    // next channel's bits.
    const PendingFill fill = {columns, rows, texelOf(level(r), level(g), level(b))};
    for (int y = rows.first; y <= rows.last; ++y)
        for (Texel *t = texelAt(p, columns.first, y), *end = t + columns.length(); t < end; ++t)
            *t = fill.texel;
    coverPlace(p.columns, columns.first);
    coverPlace(p.columns, columns.last);
    coverPlace(p.rows, rows.first);
    coverPlace(p.rows, rows.last);
    // The image already holds this fill, so a full list loses nothing: the 1,025th fill only
    // switches the flush to the upload.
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

PendingFlush pendingFlush(const PendingWrites &p)
{
    PendingFlush flush;
    flush.clear = p.clear;
    // Testing one axis is enough, as every write covers both.
    if (p.columns.last < 0)
        return flush;
    flush.columns = p.columns;
    flush.rows = p.rows;
    if (p.replayable) {
        flush.fills = p.fills.data();
        flush.fillCount = p.fills.size();
    } else {
        // With rows from 2 and columns from 3, the first texel is 2 * 512 + 3 = 1027.
        flush.first = p.image.data() + static_cast<size_t>(p.rows.first) * canvasSize +
                      static_cast<size_t>(p.columns.first);
        flush.rowLength = canvasSize;
    }
    return flush;
}

void emptyPending(PendingWrites &p)
{
    const size_t rowBytes = static_cast<size_t>(p.columns.length()) * sizeof(Texel);
    // Zeroing the bounding box reaches every mark; it must happen before the spans are reset
    // below.
    for (int y = p.rows.first; y <= p.rows.last && rowBytes; ++y)
        memset(texelAt(p, p.columns.first, y), 0, rowBytes);
    p.columns = p.rows = nothingPending;
    p.fills.clear();
    p.replayable = true;
    p.clear = false;
}
