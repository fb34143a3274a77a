// The canvas: 512 x 512 canvas pixels drawn with OpenGL and stretched over
// the whole window. x runs 0..511 left to right, y 0..511 top to bottom,
// whatever the window's size.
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
// picture itself is held only by OpenGL.
#pragma once

// The renderer's work for one primitive besides the pixels it fills, in
// canvas pixels: a software renderer spends on each draw about as long as
// on filling this many pixels.
constexpr long primitiveCost = 256;

// Projection, viewport and, where possible, the canvas framebuffer for a
// window of width x height screen pixels, tried with a first present (which
// shows a black canvas). Call once, after the OpenGL window exists.
void setUpCanvas(int width, int height);

// Fills canvas pixels x1..x2 by y1..y2, both ends included, in (r, g, b),
// 0..255 each. Corners are not swapped: on an axis where the second is the
// smaller, only the pixels strictly between them are filled. Out-of-range
// coordinates are clipped and colours clamped as OpenGL clamps them. Nothing
// shows until presentCanvas.
void drawRect(int x1, int y1, int x2, int y2, int r, int g, int b);

// drawRect(x, y, x, y, r, g, b), on a path of its own: the pixel is the
// command clients send most.
void drawPixel(int x, int y, int r, int g, int b);

// Paints the canvas black; pending writes are dropped.
void clearCanvas();

// Shows everything drawn so far in the window. The copy over the window is
// handed to the renderer at once; the swap that shows it comes when the
// renderer has drawn it (advanceCanvas, settleCanvas) or before anything
// else is drawn, whichever is first.
void presentCanvas();

// Swaps the present that waits if the renderer has drawn it; never waits.
// Cheap, but it asks the renderer: call it every so often while reading.
void advanceCanvas();

// Swaps the present that waits, waiting for the renderer to draw it first,
// and hands the renderer all drawing queued. Call before waiting for
// anything else, so that a present shows as soon as it can, and before
// printing a report, so that whoever reads it sees the picture of the
// commands before it.
void settleCanvas();

// Whether the renderer may still be drawing what settleCanvas handed it;
// never waits, but where the renderer offers no marks, waits for it to
// finish and answers false.
bool canvasDrawing();

// Hands the drawing queued so far to the renderer without waiting for it,
// so that a software renderer rasterizes it while the caller goes on; but
// while the renderer is still on what the last call handed it, the drawing
// stays queued, to go with what follows (a software renderer then draws
// what later fills cover only once). Pending writes stay pending. Shows
// nothing.
void flushCanvas();

// A point in the stream of drawing handed to the renderer, to wait for
// later; opaque.
struct CanvasMark;

// Hands the drawing queued so far to the renderer, as flushCanvas does, and
// returns a mark at its end. Where the renderer offers no marks (OpenGL
// before 3.2 without GL_ARB_sync), waits for the renderer to finish it
// instead and returns null. Pending writes stay pending. Shows nothing.
CanvasMark *markCanvas();

// Waits until the renderer has done the drawing before mark, then frees the
// mark; nothing for null.
void awaitCanvasMark(CanvasMark *mark);

// The work handed to the renderer since the last call, in canvas pixels:
// for each primitive, the canvas pixels it fills and primitiveCost; for
// pending writes handed over together, the pixels uploaded and those drawn.
// A pending write costs nothing until then.
long takeCanvasWork();
