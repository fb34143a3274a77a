// The OpenGL canvas's state, which main owns through the handle setUpCanvas
// returns, and the calls its files share: canvas_setup.cpp decides what the
// canvas is, canvas.cpp draws and hands over the pending writes,
// canvas_present.cpp takes a present's steps and keeps the renderer's marks.
// Only those files include it.
#pragma once

#include <SDL/SDL_opengl.h>

#include "canvas.h"
#include "gl_entry_points.h"
#include "pending_writes.h"

// What set-up decided the canvas is: written by setUpCanvas alone, so that
// no command or present asks OpenGL or SDL for state (why: docs/canvas.md,
// What set-up decides).
struct CanvasSetUp {
    // The canvas framebuffer's name and its colour texture's, 0 each where
    // the canvas is drawn straight into the window's back buffer.
    GLuint framebuffer = 0, texture = 0;
    FramebufferCalls calls{};
    int width = 0, height = 0; // the window, screen pixels
    // Pixels, small fills and clears wait as pending writes: in the
    // framebuffer or the back buffer of a 512 x 512 window, where the pending
    // texture could be made. Elsewhere every fill is drawn as it arrives.
    bool pends = false;
    GLuint pendingTexture = 0; // 512 x 512 RGBA texels, 0 where nothing pends
    // A present copies the framebuffer with a blit rather than drawing its
    // texture (why: docs/canvas.md, Drawing and presenting).
    bool blits = false;
    SyncCalls sync{}; // all null where the renderer offers no marks
};

// How far a present has come: the drawing handed over, then the copy over
// the window, then the swap, each once the renderer has done the step before
// (why: docs/canvas.md, Drawing and presenting).
enum class PresentStep {
    none,
    handedOver, // the canvas's drawing is handed over, with no mark yet
    drawing,    // the mark after the drawing is placed; the copy waits for it
    copying,    // the copy is handed over; the swap waits for the mark after it
};

// The canvas: its configuration, the writes not yet handed to OpenGL, the
// work handed over since takeCanvasWork, the present in progress. One per
// OpenGL context.
struct Canvas {
    CanvasSetUp setUp;
    PendingWrites pending;
    long work = 0; // canvas pixels, see takeCanvasWork
    // How far the present in progress has come, and the mark that its next
    // step waits for.
    PresentStep present = PresentStep::none;
    CanvasMark *presentMark = nullptr;
    // Drawing has been handed to OpenGL since the last flush; and the mark
    // after what flushCanvas last handed the renderer.
    bool drawn = false;
    CanvasMark *flushed = nullptr;
    // The renderer has been handed drawing since settleCanvas last placed
    // its mark, `settled`.
    bool handed = false;
    CanvasMark *settled = nullptr;
};

// Where a strip's corners lie in a texture: s at its left and right, t at
// its top and bottom.
struct TextureCorners {
    float left, top, right, bottom;
};

// One strip from canvas coordinates (left, top) to (right, bottom), textured
// where texture is given (canvas.cpp).
void drawStrip(float left, float top, float right, float bottom,
               const TextureCorners *texture = nullptr);

// Before anything is drawn: the present that waits swapped, then what waits
// handed over, so that OpenGL gets everything in the order it came
// (canvas.cpp).
void readyToDraw(Canvas &c);

// Takes the rest of the present in progress at once, the copy and the swap
// waiting for the renderer themselves (canvas_present.cpp).
void finishPresent(Canvas &c);
