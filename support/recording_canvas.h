// A stand-in for the canvas that records every call instead of drawing, for
// tests that run commands without a window: the library
// movra_recording_canvas, linked in place of movra_canvas. Its Canvas is
// the record; setUpCanvas makes one, with the set-up as its first call.
#pragma once

#include <chrono>
#include <vector>

#include "canvas.h"
#include "canvas_calls.h"

// Everything drawn since the last takeCanvasCalls, in order; clears the record.
std::vector<CanvasCall> takeCanvasCalls(Canvas &canvas);

// How long each markCanvas takes from now on, as a renderer that is behind
// makes it wait; none at first.
void setCanvasMarkWait(Canvas &canvas, std::chrono::milliseconds wait);

// The marks made since the canvas was set up.
long canvasMarks(const Canvas &canvas);

// A recording canvas for a 512 x 512 window, its set-up's call taken.
CanvasHandle recordingCanvas();
