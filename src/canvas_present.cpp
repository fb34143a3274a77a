// A present's steps and the renderer's marks (canvas.h): the canvas's
// drawing handed over, then the copy over the window, then the swap, each
// once the renderer has done the one before, so that the program reads the
// next commands meanwhile; and the marks that pace the connection turn and
// the rest. How and why: docs/canvas.md, Drawing and presenting.
#include <SDL/SDL.h>

#include "canvas_state.h"

using protocol::canvasArea;
using protocol::canvasSize;

// The longest a wait for a mark lasts, ns: far longer than any batch takes,
// so that only a renderer that has stopped for good reaches it.
static const unsigned long long markTimeout = 10000000000ull;

// A new mark at the end of what is queued, to be handed over with it; null
// where the renderer offers none. A mark no flush has handed over may never
// pass: every caller hands it over.
static CanvasMark *placeMark(const Canvas &c)
{
    const SyncCalls &sync = c.setUp.sync;
    return sync.fence ? sync.fence(syncCommandsComplete, 0) : nullptr;
}

// Whether the renderer has done the drawing before mark; true for null, and
// where the driver cannot tell.
static bool markPassed(const Canvas &c, CanvasMark *mark)
{
    return !mark || !c.setUp.sync.wait || c.setUp.sync.wait(mark, 0, 0) != syncTimeoutExpired;
}

// Hands the renderer everything queued.
static void handOver(Canvas &c)
{
    glFlush();
    c.drawn = false;
    c.handed = true;
}

// Draws the canvas's texture over the whole window as one strip, in the
// canvas's projection and the window's viewport. OpenGL keeps rows bottom up,
// so the canvas's top row is the texture's last (t = 1).
static void drawCanvasOverWindow(const CanvasSetUp &setUp)
{
    // A screen pixel whose centre lies on the edge between two texels shows
    // the one to the right or below: the coordinates lean that way by 1/1024
    // of a screen pixel (why: docs/canvas.md, Drawing and presenting).
    const float ds = 1.0f / (1024.0f * static_cast<float>(setUp.width));
    const float dt = 1.0f / (1024.0f * static_cast<float>(setUp.height));
    const float low = -0.5f, high = canvasSize - 0.5f;
    const TextureCorners corners = {ds, 1.0f - dt, 1.0f + ds, -dt};
    drawStrip(low, low, high, high, &corners);
}

// Copies the canvas over the window: a blit or the textured strip from the
// framebuffer, nothing where the canvas is the back buffer. Leaves the
// window bound for the swap.
static void copyToWindow(Canvas &c)
{
    const CanvasSetUp &setUp = c.setUp;
    c.work += canvasArea + primitiveCost;
    // Name 0 is the window's framebuffer; a layer that keeps the window in a
    // framebuffer of its own (sdl12-compat does, to scale it) maps 0 to that
    // one.
    if (setUp.blits) {
        // The canvas stays bound for reading; rows run bottom up in both.
        setUp.calls.bind(drawFramebufferTarget, 0);
        setUp.calls.blit(0, 0, canvasSize, canvasSize, 0, 0, setUp.width, setUp.height,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else if (setUp.framebuffer) {
        // The texture is bound only while it is drawn, never while it is
        // drawn into.
        setUp.calls.bind(framebufferTarget, 0);
        glViewport(0, 0, setUp.width, setUp.height);
        glBindTexture(GL_TEXTURE_2D, setUp.texture);
        glEnable(GL_TEXTURE_2D);
        drawCanvasOverWindow(setUp);
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

// Swaps the buffers, and binds the canvas for drawing again.
static void swapBuffers(Canvas &c)
{
    const CanvasSetUp &setUp = c.setUp;
    SDL_GL_SwapBuffers();
    if (setUp.blits) {
        setUp.calls.bind(drawFramebufferTarget, setUp.framebuffer);
    } else if (setUp.framebuffer) {
        setUp.calls.bind(framebufferTarget, setUp.framebuffer);
        glViewport(0, 0, canvasSize, canvasSize);
    }
    c.present = PresentStep::none;
}

void finishPresent(Canvas &c)
{
    if (c.present == PresentStep::none)
        return;
    if (c.presentMark)
        c.setUp.sync.remove(c.presentMark);
    c.presentMark = nullptr;
    if (c.present != PresentStep::copying)
        copyToWindow(c);
    swapBuffers(c);
}

// The present's next step, where the renderer has done the one before:
// false where it has not, or where the step just taken places the mark
// that the next one waits for.
static bool takePresentStep(Canvas &c)
{
    // The drawing's mark is placed at the first look, not at the present
    // (why: docs/canvas.md, Drawing and presenting).
    if (c.present == PresentStep::handedOver) {
        c.presentMark = placeMark(c);
        glFlush();
        c.present = PresentStep::drawing;
        return false;
    }
    if (!markPassed(c, c.presentMark))
        return false;
    awaitCanvasMark(c, c.presentMark);
    c.presentMark = nullptr;
    if (c.present == PresentStep::copying) {
        swapBuffers(c);
        return false;
    }
    copyToWindow(c);
    c.present = PresentStep::copying;
    c.presentMark = markCanvas(c);
    return true;
}

void advanceCanvas(Canvas &canvas)
{
    while (canvas.present != PresentStep::none && takePresentStep(canvas)) {
    }
}

void presentCanvas(Canvas &c)
{
    readyToDraw(c);
    c.present = PresentStep::handedOver;
    if (c.setUp.sync.fence)
        handOver(c);
    else
        finishPresent(c);
}

void settleCanvas(Canvas &c)
{
    finishPresent(c);
    if (!c.drawn && !c.handed)
        return;
    if (c.settled)
        c.setUp.sync.remove(c.settled);
    c.settled = placeMark(c);
    handOver(c);
    c.handed = false;
}

bool canvasDrawing(Canvas &c)
{
    if (!c.setUp.sync.fence) {
        glFinish();
        return false;
    }
    if (!markPassed(c, c.settled))
        return true;
    awaitCanvasMark(c, c.settled);
    c.settled = nullptr;
    return false;
}

void flushCanvas(Canvas &c)
{
    if (!c.drawn || !markPassed(c, c.flushed))
        return;
    awaitCanvasMark(c, c.flushed);
    c.flushed = placeMark(c);
    handOver(c);
}

CanvasMark *markCanvas(Canvas &c)
{
    CanvasMark *mark = placeMark(c);
    handOver(c);
    if (!mark)
        glFinish();
    return mark;
}

void awaitCanvasMark(Canvas &canvas, CanvasMark *mark)
{
    const SyncCalls &sync = canvas.setUp.sync;
    if (!mark || !sync.wait)
        return;
    sync.wait(mark, syncFlushCommands, markTimeout);
    sync.remove(mark);
}
