// The canvas: 512 x 512 canvas pixels drawn with OpenGL and stretched over
// the whole window. x runs 0..511 left to right, y 0..511 top to bottom,
// whatever the window's size. The command set draws through these calls and
// the connection turn paces the renderer with them; the window, its events
// and the OpenGL context are movra.cpp's. The OpenGL canvas's files:
// canvas_setup.cpp, canvas.cpp (drawing), canvas_present.cpp.
//
// Where the OpenGL implementation has framebuffer objects, the canvas lives
// in one of 512 x 512 texels, which no buffer swap touches, and each present
// copies it over the window. Otherwise it is drawn straight into the
// back buffer, which then holds whatever the implementation leaves there
// after a swap. Set-up decides which, once.
//
// Where a canvas pixel is one pixel of what is drawn into (the framebuffer,
// or the back buffer of a 512 x 512 window), pixels, small rectangles and
// clears wait as pending writes (pending_writes.h) and reach OpenGL
// together, before anything else is drawn and before every present; the
// picture itself is held only by OpenGL. How and why: docs/canvas.md.
#pragma once

#include <memory>

// What the backlog counts for each primitive besides the pixels it fills, in
// canvas pixels: the renderer's own work for a draw (what a draw costs:
// docs/benchmark.md, The canvas's pending writes).
constexpr long primitiveCost = 256;

// The canvas: what set-up decided, the pending writes, the present in
// progress. One per OpenGL context; main owns it, through the handle
// setUpCanvas returns, and passes it to every call below. Each canvas a
// program links (the OpenGL one, the tests' and the benchmark's stand-ins)
// defines it.
struct Canvas;
struct CanvasDeleter {
    void operator()(Canvas *canvas) const;
};
using CanvasHandle = std::unique_ptr<Canvas, CanvasDeleter>;

// Projection, viewport and, where possible, the canvas framebuffer for a
// window of width x height screen pixels, tried with a first present (which
// shows a black canvas). Call once, after the OpenGL window exists.
CanvasHandle setUpCanvas(int width, int height);

// Fills canvas pixels x1..x2 by y1..y2, both included (where the second is
// the smaller, only those strictly between), in (r, g, b), 0..255 each;
// coordinates are clipped, colours clamped. Shows at the next presentCanvas.
void drawRect(Canvas &canvas, int x1, int y1, int x2, int y2, int r, int g, int b);

// drawRect(canvas, x, y, x, y, r, g, b), on a path of its own: the pixel is
// the command clients send most.
void drawPixel(Canvas &canvas, int x, int y, int r, int g, int b);

// Paints the canvas black; pending writes are dropped.
void clearCanvas(Canvas &canvas);

// Shows everything drawn so far: hands it over at once, and the copy over the
// window and the swap as the renderer allows (advanceCanvas), or waiting for
// it at settleCanvas and before anything else reaches OpenGL.
void presentCanvas(Canvas &canvas);

// Takes the present's next steps that the renderer is ready for; never
// waits. Cheap, but it asks the renderer: call it every so often.
void advanceCanvas(Canvas &canvas);

// Finishes the present in progress, waiting for the renderer, and hands it
// the drawing queued in OpenGL; pending writes stay pending. Call before any
// wait and any report (why: docs/canvas.md, Drawing and presenting).
void settleCanvas(Canvas &canvas);

// Whether the renderer may still be drawing what settleCanvas handed it;
// never waits, but where the renderer offers no marks, waits for it to
// finish and answers false.
bool canvasDrawing(Canvas &canvas);

// Hands the drawing queued in OpenGL to the renderer without waiting, unless
// it is still on what the last call handed it; pending writes stay pending,
// nothing shows. Why: docs/lifecycle.md, The renderer's backlog.
void flushCanvas(Canvas &canvas);

// A point in the stream of drawing handed to the renderer, to wait for
// later; opaque.
struct CanvasMark;

// Hands the drawing queued in OpenGL to the renderer and returns a mark at
// its end; where no mark can be had (no OpenGL 3.2 or GL_ARB_sync), waits
// for the drawing instead and returns null. Pending writes stay pending.
CanvasMark *markCanvas(Canvas &canvas);

// Waits, at most 10 s, until the renderer has done the drawing before mark,
// then frees the mark; nothing for null.
void awaitCanvasMark(Canvas &canvas, CanvasMark *mark);

// The work handed to the renderer since the last call, in canvas pixels:
// each primitive's pixels and primitiveCost; a pending write once handed
// over. How it is counted: docs/lifecycle.md, The renderer's backlog.
long takeCanvasWork(Canvas &canvas);
