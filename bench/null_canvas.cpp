// A canvas that draws nothing, for measuring the command channel on its own:
// linked in place of movra_canvas. Each call only adds to the tally.
#include "canvas.h"
#include "canvas_conversions.h"
#include "canvas_tally.h"

const char canvasDescription[] = "a canvas that draws nothing";

// The tally is the one piece of shared state here: the canvas interface has
// no handle to hang it on.
static CanvasTally tally;
// What the renderer would have been handed, counted as the recording canvas
// counts it: every fill a primitive of its own.
static long work = 0;

CanvasTally takeCanvasTally()
{
    const CanvasTally t = tally;
    tally = CanvasTally();
    return t;
}

// Each argument has its own weight, so a value read into the wrong place
// shows; a sum, so that the stand-in costs little beside the code it
// measures.
static inline uint64_t weigh(int v, uint64_t weight)
{
    return weight * static_cast<uint64_t>(static_cast<uint32_t>(v));
}

void setUpCanvas(int, int) {}
void drawRect(int x1, int y1, int x2, int y2, int r, int g, int b)
{
    ++tally.draws;
    work += canvasConversions::areaOnCanvas(x1, y1, x2, y2) + primitiveCost;
    tally.checksum += weigh(x1, 1) + weigh(y1, 3) + weigh(x2, 5) + weigh(y2, 7) + weigh(r, 11) +
                      weigh(g, 13) + weigh(b, 17);
}
// Tallies drawRect(x, y, x, y, r, g, b) as drawRect does, in fewer steps:
// the corners' weights added, and the one place covered where it lies on
// the canvas (on a side that is a power of two, x | y is in range exactly
// where both are).
void drawPixel(int x, int y, int r, int g, int b)
{
    ++tally.draws;
    work += (canvasConversions::inRange(x | y, protocol::canvasSize) ? 1 : 0) + primitiveCost;
    tally.checksum +=
        weigh(x, 1 + 5) + weigh(y, 3 + 7) + weigh(r, 11) + weigh(g, 13) + weigh(b, 17);
}
void clearCanvas()
{
    ++tally.clears;
    work += protocol::canvasArea + primitiveCost;
}
void presentCanvas()
{
    ++tally.presents;
    work += protocol::canvasArea + primitiveCost;
}
void flushCanvas() {}
CanvasMark *markCanvas() { return nullptr; }
void awaitCanvasMark(CanvasMark *) {}
void advanceCanvas() {}
void settleCanvas() {}
bool canvasDrawing() { return false; }
long takeCanvasWork()
{
    const long w = work;
    work = 0;
    return w;
}
