#include "recording_canvas.h"

#include <thread>

#include "canvas_conversions.h"

// The record, and what the renderer would have been handed.
struct Canvas {
    std::vector<CanvasCall> calls;
    long work = 0; // canvas pixels, as takeCanvasWork counts them
    std::chrono::milliseconds markWait{0};
    long marks = 0;
};

void CanvasDeleter::operator()(Canvas *canvas) const { delete canvas; }

std::vector<CanvasCall> takeCanvasCalls(Canvas &canvas)
{
    std::vector<CanvasCall> calls;
    calls.swap(canvas.calls);
    return calls;
}

void setCanvasMarkWait(Canvas &canvas, std::chrono::milliseconds wait) { canvas.markWait = wait; }

long canvasMarks(const Canvas &canvas) { return canvas.marks; }

CanvasHandle setUpCanvas(int width, int height)
{
    CanvasHandle canvas(new Canvas());
    canvas->calls.push_back({"setup", {width, height}});
    return canvas;
}

CanvasHandle recordingCanvas()
{
    CanvasHandle canvas = setUpCanvas(protocol::canvasSize, protocol::canvasSize);
    takeCanvasCalls(*canvas);
    return canvas;
}

// Every fill is counted as a primitive of its own, as the canvas counts a
// fill it does not keep pending.
void drawRect(Canvas &canvas, int x1, int y1, int x2, int y2, int r, int g, int b)
{
    canvas.calls.push_back(rectCall(x1, y1, x2, y2, r, g, b));
    canvas.work += canvasConversions::areaOnCanvas(x1, y1, x2, y2) + primitiveCost;
}
void drawPixel(Canvas &canvas, int x, int y, int r, int g, int b)
{
    drawRect(canvas, x, y, x, y, r, g, b);
}
void clearCanvas(Canvas &canvas)
{
    canvas.calls.push_back(clearCall());
    canvas.work += protocol::canvasArea + primitiveCost;
}
void presentCanvas(Canvas &canvas)
{
    canvas.calls.push_back(presentCall());
    canvas.work += protocol::canvasArea + primitiveCost;
}
// A flush or a wait for the renderer changes nothing that shows, so the
// record leaves them out.
void flushCanvas(Canvas &) {}
CanvasMark *markCanvas(Canvas &canvas)
{
    ++canvas.marks;
    std::this_thread::sleep_for(canvas.markWait);
    return nullptr;
}
void awaitCanvasMark(Canvas &, CanvasMark *) {}
void advanceCanvas(Canvas &) {}
void settleCanvas(Canvas &) {}
bool canvasDrawing(Canvas &) { return false; }
long takeCanvasWork(Canvas &canvas)
{
    const long work = canvas.work;
    canvas.work = 0;
    return work;
}
