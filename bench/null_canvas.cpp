// A canvas that draws nothing, for measuring the command channel on its own:
// linked in place of movra_canvas. Each call only adds to the tally.
#include "canvas.h"
#include "canvas_tally.h"

const char canvasDescription[] = "a canvas that draws nothing";

// The tally is the one piece of shared state here: the canvas interface has
// no handle to hang it on.
static CanvasTally tally;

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

void setUpCanvas(int, int, CanvasTarget) {}
void drawRect(int x1, int y1, int x2, int y2, int r, int g, int b)
{
    ++tally.draws;
    tally.checksum += weigh(x1, 1) + weigh(y1, 3) + weigh(x2, 5) + weigh(y2, 7) + weigh(r, 11) +
                      weigh(g, 13) + weigh(b, 17);
}
void clearCanvas() { ++tally.clears; }
void presentCanvas() { ++tally.presents; }
void flushCanvas() {}
CanvasMark *markCanvas() { return nullptr; }
void awaitCanvasMark(CanvasMark *) {}
