#include "null_canvas.h"

#include "canvas.h"

// The tally is the one piece of shared state here: the canvas interface has
// no handle to hang it on.
static CanvasTally &tally()
{
    static CanvasTally t;
    return t;
}

CanvasTally takeCanvasTally()
{
    CanvasTally t = tally();
    tally() = CanvasTally();
    return t;
}

void setUpCanvas(int, int, CanvasTarget) {}
void drawRect(int x1, int y1, int x2, int y2, int r, int g, int b)
{
    CanvasTally &t = tally();
    ++t.rects;
    t.checksum += rectSum(x1, y1, x2, y2, r, g, b);
}
void clearCanvas() { ++tally().clears; }
void presentCanvas() { ++tally().presents; }
void flushCanvas() {}
void finishCanvas() {}
