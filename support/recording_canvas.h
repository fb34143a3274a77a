// A stand-in for the canvas that records every call instead of drawing, for
// tests that run commands without a window: the library
// movra_recording_canvas, linked in place of movra_canvas.
#pragma once

#include <chrono>
#include <vector>

#include "canvas_calls.h"

// Everything drawn since the last takeCanvasCalls, in order; clears the record.
std::vector<CanvasCall> takeCanvasCalls();

// How long each markCanvas takes from now on, as a renderer that is behind
// makes it wait; none at first.
void setCanvasMarkWait(std::chrono::milliseconds wait);

// The marks made since the program started.
long canvasMarks();
