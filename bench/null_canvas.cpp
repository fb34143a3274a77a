// A canvas that draws nothing, for measuring the command channel on its own:
// linked in place of movra_canvas. Each call only adds to the tally.
#include "canvas.h"
#include "canvas_conversions.h"
#include "canvas_tally.h"

const char canvasDescription[] = "a canvas that draws nothing";

// The tally, and what the renderer would have been handed, counted as the
// recording canvas counts it: every fill a primitive of its own.
struct Canvas {
    CanvasTally tally;
    long work = 0;
};

void CanvasDeleter::operator()(Canvas *canvas) const { delete canvas; }

CanvasTally takeCanvasTally(Canvas &canvas)
{
    const CanvasTally t = canvas.tally;
    canvas.tally = CanvasTally();
    return t;
}

// Each argument has its own weight, so a value read into the wrong place
// shows; a sum, so that the stand-in costs little beside the code it
// measures.
static inline uint64_t weigh(int v, uint64_t weight)
{
    return weight * static_cast<uint64_t>(static_cast<uint32_t>(v));
}

CanvasHandle setUpCanvas(int, int) { return CanvasHandle(new Canvas()); }
void drawRect(Canvas &canvas, int x1, int y1, int x2, int y2, int r, int g, int b)
{
    ++canvas.tally.draws;
    canvas.work += canvasConversions::areaOnCanvas(x1, y1, x2, y2) + primitiveCost;
    canvas.tally.checksum += weigh(x1, 1) + weigh(y1, 3) + weigh(x2, 5) + weigh(y2, 7) +
                             weigh(r, 11) + weigh(g, 13) + weigh(b, 17);
}
// Tallies drawRect(x, y, x, y, r, g, b) as drawRect does, in fewer steps:
// the corners' weights added, and the one place covered where it lies on
// the canvas (on a side that is a power of two, x | y is in range exactly
// where both are).
void drawPixel(Canvas &canvas, int x, int y, int r, int g, int b)
{
    ++canvas.tally.draws;
    canvas.work +=
        (canvasConversions::inRange(x | y, protocol::canvasSize) ? 1 : 0) + primitiveCost;
    canvas.tally.checksum +=
        weigh(x, 1 + 5) + weigh(y, 3 + 7) + weigh(r, 11) + weigh(g, 13) + weigh(b, 17);
}
void clearCanvas(Canvas &canvas)
{
    ++canvas.tally.clears;
    canvas.work += protocol::canvasArea + primitiveCost;
}
void presentCanvas(Canvas &canvas)
{
    ++canvas.tally.presents;
    canvas.work += protocol::canvasArea + primitiveCost;
}
void flushCanvas(Canvas &) {}
CanvasMark *markCanvas(Canvas &) { return nullptr; }
void awaitCanvasMark(Canvas &, CanvasMark *) {}
void advanceCanvas(Canvas &) {}
void settleCanvas(Canvas &) {}
bool canvasDrawing(Canvas &) { return false; }
long takeCanvasWork(Canvas &canvas)
{
    const long w = canvas.work;
    canvas.work = 0;
    return w;
}
