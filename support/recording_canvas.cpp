#include "recording_canvas.h"

#include <thread>

#include "canvas.h"
#include "canvas_conversions.h"

namespace {

// The record, and what the renderer would have been handed, are the one
// piece of shared state here: the canvas interface has no handle to hang
// them on.
struct Recording {
    std::vector<CanvasCall> calls;
    long work = 0; // canvas pixels, as takeCanvasWork counts them
    std::chrono::milliseconds markWait{0};
    long marks = 0;
};

Recording &recording()
{
    static Recording r;
    return r;
}

} // namespace

std::vector<CanvasCall> takeCanvasCalls()
{
    std::vector<CanvasCall> calls;
    calls.swap(recording().calls);
    return calls;
}

void setCanvasMarkWait(std::chrono::milliseconds wait) { recording().markWait = wait; }

long canvasMarks() { return recording().marks; }

void setUpCanvas(int width, int height) { recording().calls.push_back({"setup", {width, height}}); }
// Every fill is counted as a primitive of its own, as the canvas counts a
// fill it does not keep pending.
void drawRect(int x1, int y1, int x2, int y2, int r, int g, int b)
{
    recording().calls.push_back(rectCall(x1, y1, x2, y2, r, g, b));
    recording().work += canvasConversions::areaOnCanvas(x1, y1, x2, y2) + primitiveCost;
}
void drawPixel(int x, int y, int r, int g, int b) { drawRect(x, y, x, y, r, g, b); }
void clearCanvas()
{
    recording().calls.push_back(clearCall());
    recording().work += protocol::canvasArea + primitiveCost;
}
void presentCanvas()
{
    recording().calls.push_back(presentCall());
    recording().work += protocol::canvasArea + primitiveCost;
}
// A flush or a wait for the renderer changes nothing that shows, so the
// record leaves them out.
void flushCanvas() {}
CanvasMark *markCanvas()
{
    ++recording().marks;
    std::this_thread::sleep_for(recording().markWait);
    return nullptr;
}
void awaitCanvasMark(CanvasMark *) {}
void advanceCanvas() {}
void settleCanvas() {}
bool canvasDrawing() { return false; }
long takeCanvasWork()
{
    const long work = recording().work;
    recording().work = 0;
    return work;
}
