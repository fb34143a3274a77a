#include "recording_canvas.h"

#include "canvas.h"

// The record is the one piece of shared state here: the canvas interface
// has no handle to hang it on.
static std::vector<CanvasCall> &record()
{
    static std::vector<CanvasCall> calls;
    return calls;
}

std::vector<CanvasCall> takeCanvasCalls()
{
    std::vector<CanvasCall> calls;
    calls.swap(record());
    return calls;
}

void setUpCanvas(int width, int height, CanvasTarget)
{
    record().push_back({"setup", {width, height}});
}
void drawRect(int x1, int y1, int x2, int y2, int r, int g, int b)
{
    record().push_back(rectCall(x1, y1, x2, y2, r, g, b));
}
void clearCanvas() { record().push_back(clearCall()); }
void presentCanvas() { record().push_back(presentCall()); }
// A flush or a wait for the renderer changes nothing that shows, so the
// record leaves them out.
void flushCanvas() {}
CanvasMark *markCanvas() { return nullptr; }
void awaitCanvasMark(CanvasMark *) {}
