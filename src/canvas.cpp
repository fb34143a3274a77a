// The canvas's OpenGL side (canvas.h): set-up decides once where the canvas
// lives and how a present shows it; drawing hands OpenGL the pending writes
// and the fills too large to wait; a present copies the canvas over the
// window and swaps, each step once the renderer has done the one before, so
// that the program reads the next commands meanwhile. The only file that
// calls gl*; the pending writes themselves are plain data, in
// pending_writes.cpp. How and why: docs/canvas.md.
#include "canvas.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <SDL/SDL.h>
#include <SDL/SDL_opengl.h>

#include "canvas_conversions.h"
#include "pending_writes.h"

using canvasConversions::highEdge;
using canvasConversions::inRange;
using canvasConversions::intensity;
using canvasConversions::lowEdge;
using canvasConversions::Span;
using canvasConversions::spanOnCanvas;
using protocol::canvasArea;
using protocol::canvasSize;

// What an upload costs the renderer besides the pixels it moves and draws,
// in canvas pixels: it waits until the renderer is done with the texture
// (docs/benchmark.md, The canvas's pending writes).
static const long uploadCost = 4 * canvasArea;

// The framebuffer entry points: plain names in OpenGL 3.0 and
// GL_ARB_framebuffer_object, suffixed EXT in GL_EXT_framebuffer_object, the
// same otherwise. Typed here: the header sdl12-compat bundles predates 3.0.
#ifndef APIENTRY
#define APIENTRY
#endif
struct FramebufferCalls {
    void(APIENTRY *gen)(GLsizei count, GLuint *names);
    void(APIENTRY *remove)(GLsizei count, const GLuint *names);
    void(APIENTRY *bind)(GLenum target, GLuint name);
    void(APIENTRY *attachTexture)(GLenum target, GLenum attachment, GLenum textureTarget,
                                  GLuint texture, GLint level);
    GLenum(APIENTRY *status)(GLenum target);
    // Null where the context cannot blit (GL_EXT_framebuffer_object without
    // GL_EXT_framebuffer_blit).
    void(APIENTRY *blit)(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0,
                         GLint dstY0, GLint dstX1, GLint dstY1, GLbitfield mask, GLenum filter);
};
// The sync-object entry points, of OpenGL 3.2 and GL_ARB_sync, which mark
// the renderer's progress; a GLsync, a pointer, stands as a CanvasMark.
struct SyncCalls {
    CanvasMark *(APIENTRY *fence)(GLenum condition, GLbitfield flags);
    GLenum(APIENTRY *wait)(CanvasMark *sync, GLbitfield flags, unsigned long long timeout);
    void(APIENTRY *remove)(CanvasMark *sync);
};
// OpenGL's GL_SYNC_GPU_COMMANDS_COMPLETE, GL_SYNC_FLUSH_COMMANDS_BIT and
// GL_TIMEOUT_EXPIRED.
static const GLenum syncCommandsComplete = 0x9117;
static const GLbitfield syncFlushCommands = 0x1;
static const GLenum syncTimeoutExpired = 0x911B;
// The longest a wait for a mark lasts, ns: far longer than any batch takes,
// so that only a renderer that has stopped for good reaches it.
static const unsigned long long markTimeout = 10000000000ull;

// OpenGL's GL_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 and
// GL_FRAMEBUFFER_COMPLETE, and OpenGL 1.3's GL_MULTISAMPLE and
// GL_SAMPLE_BUFFERS.
static const GLenum framebufferTarget = 0x8D40; // reading and drawing
static const GLenum drawFramebufferTarget = 0x8CA9;
static const GLenum colourAttachment0 = 0x8CE0;
static const GLenum framebufferComplete = 0x8CD5;
static const GLenum multisample = 0x809D;
static const GLenum sampleBuffers = 0x80A8;

// OpenGL keeps at most one flag for each kind of error; this bounds the
// loop that clears them where a lost context keeps reporting one.
static const int errorKinds = 16;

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
    // texture: see blitShowsCanvas.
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
// OpenGL context, like the context: the canvas calls take no handle.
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

static Canvas canvas;

// Whether the space-separated list extensions (null for none) holds name.
static bool hasExtension(const char *extensions, const char *name)
{
    const size_t length = strlen(name);
    for (const char *p = extensions; p && (p = strstr(p, name)) != nullptr; p += length) {
        const bool starts = p == extensions || p[-1] == ' ';
        if (starts && (p[length] == ' ' || p[length] == '\0'))
            return true;
    }
    return false;
}

// Whether the context's OpenGL version is at least major.minor.
static bool versionAtLeast(int major, int minor)
{
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    int hasMajor = 0, hasMinor = 0;
    return version && sscanf(version, "%d.%d", &hasMajor, &hasMinor) == 2 &&
           (hasMajor > major || (hasMajor == major && hasMinor >= minor));
}

// The suffix of the framebuffer entry points this context offers, or null
// where it has none. Only a name the context advertises may be called:
// SDL_GL_GetProcAddress answers for names the driver does not support too.
static const char *framebufferSuffix()
{
    if (versionAtLeast(3, 0))
        return "";
    const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    if (hasExtension(extensions, "GL_ARB_framebuffer_object"))
        return "";
    if (hasExtension(extensions, "GL_EXT_framebuffer_object"))
        return "EXT";
    return nullptr;
}

// Sets call to the entry point name + suffix (63 characters at most), where
// SDL finds one; returns whether it did.
template <typename Call> static bool lookUp(const char *name, const char *suffix, Call &call)
{
    char full[64];
    snprintf(full, sizeof full, "%s%s", name, suffix);
    call = reinterpret_cast<Call>(SDL_GL_GetProcAddress(full));
    return call != nullptr;
}

// Finds the context's framebuffer entry points, the blit where it has one;
// false where it lacks any other, calls then partly set.
static bool findFramebufferCalls(FramebufferCalls &calls)
{
    const char *suffix = framebufferSuffix();
    if (!(suffix && lookUp("glGenFramebuffers", suffix, calls.gen) &&
          lookUp("glDeleteFramebuffers", suffix, calls.remove) &&
          lookUp("glBindFramebuffer", suffix, calls.bind) &&
          lookUp("glFramebufferTexture2D", suffix, calls.attachTexture) &&
          lookUp("glCheckFramebufferStatus", suffix, calls.status)))
        return false;
    // The blit is part of OpenGL 3.0 and GL_ARB_framebuffer_object, an
    // extension of its own beside GL_EXT_framebuffer_object.
    const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    if (suffix[0] == '\0' || hasExtension(extensions, "GL_EXT_framebuffer_blit"))
        lookUp("glBlitFramebuffer", suffix, calls.blit);
    return true;
}

// Clears OpenGL's error flags; true when none was set.
static bool noErrors()
{
    bool none = true;
    for (int i = 0; i < errorKinds && glGetError() != GL_NO_ERROR; ++i)
        none = false;
    return none;
}

// A 512 x 512 RGBA texture, one texel per canvas pixel, its contents
// undefined; left unbound.
static GLuint makeCanvasTexture()
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Each pixel drawn shows one texel, never a blend.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, canvasSize, canvasSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    // The texel as it is, whatever the current colour, alpha too: the alpha
    // test reads a pending texel's mark there.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Makes a framebuffer with a 512 x 512 colour texture and leaves it bound.
// False where it cannot be made, is incomplete or raised an error; what was
// made is in setUp for dropCanvasFramebuffer. Expects no error flag set.
static bool makeCanvasFramebuffer(CanvasSetUp &setUp)
{
    if (!findFramebufferCalls(setUp.calls))
        return false;
    setUp.texture = makeCanvasTexture();
    setUp.calls.gen(1, &setUp.framebuffer);
    setUp.calls.bind(framebufferTarget, setUp.framebuffer);
    setUp.calls.attachTexture(framebufferTarget, colourAttachment0, GL_TEXTURE_2D, setUp.texture,
                              0);
    const bool complete = setUp.calls.status(framebufferTarget) == framebufferComplete;
    const bool clean = noErrors();
    return complete && clean;
}

// Undoes makeCanvasFramebuffer, for a canvas in the back buffer.
static void dropCanvasFramebuffer(CanvasSetUp &setUp)
{
    if (setUp.framebuffer) {
        setUp.calls.bind(framebufferTarget, 0);
        setUp.calls.remove(1, &setUp.framebuffer);
    }
    if (setUp.texture)
        glDeleteTextures(1, &setUp.texture);
    setUp.framebuffer = 0;
    setUp.texture = 0;
    noErrors();
}

// Viewport and projection for drawing: the framebuffer's 512 x 512 texels,
// or the whole window. Canvas pixel (x, y) is the unit square centred on
// (x, y); y points down.
static void setProjection(const CanvasSetUp &setUp)
{
    if (setUp.framebuffer)
        glViewport(0, 0, canvasSize, canvasSize);
    else
        glViewport(0, 0, setUp.width, setUp.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-0.5, canvasSize - 0.5, canvasSize - 0.5, -0.5, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_DEPTH_TEST);
    glLoadIdentity();
}

// Whether a blit shows the canvas exactly in this window: there is a blit, and
// the window is single-sampled and a whole multiple of the canvas each way
// (why: docs/canvas.md, Drawing and presenting). Leaves the canvas bound.
static bool blitShowsCanvas(const CanvasSetUp &setUp)
{
    if (!setUp.calls.blit || setUp.width % canvasSize != 0 || setUp.height % canvasSize != 0)
        return false;
    GLint windowSamples = 1;
    setUp.calls.bind(framebufferTarget, 0);
    glGetIntegerv(sampleBuffers, &windowSamples);
    setUp.calls.bind(framebufferTarget, setUp.framebuffer);
    return noErrors() && windowSamples == 0;
}

// The sync-object calls where the context has them, else all null.
static void findSyncCalls(SyncCalls &calls)
{
    const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    if (!versionAtLeast(3, 2) && !hasExtension(extensions, "GL_ARB_sync"))
        return;
    if (!(lookUp("glFenceSync", "", calls.fence) && lookUp("glClientWaitSync", "", calls.wait) &&
          lookUp("glDeleteSync", "", calls.remove)))
        calls = SyncCalls();
}

// Makes the pending texture, for fills that wait as pending writes; false,
// with nothing made, where that raised an error. Expects no error flag set.
static bool makePendingTexture(CanvasSetUp &setUp)
{
    setUp.pendingTexture = makeCanvasTexture();
    glAlphaFunc(GL_GREATER, 0.0f);
    if (noErrors())
        return true;
    glDeleteTextures(1, &setUp.pendingTexture);
    setUp.pendingTexture = 0;
    noErrors();
    return false;
}

// Where a strip's corners lie in a texture: s at its left and right, t at
// its top and bottom.
struct TextureCorners {
    float left, top, right, bottom;
};

// One strip from canvas coordinates (left, top) to (right, bottom), textured
// where texture is given.
static void drawStrip(float left, float top, float right, float bottom,
                      const TextureCorners *texture = nullptr)
{
    glBegin(GL_TRIANGLE_STRIP);
    if (texture)
        glTexCoord2f(texture->left, texture->top);
    glVertex3f(left, top, 0.0f);
    if (texture)
        glTexCoord2f(texture->right, texture->top);
    glVertex3f(right, top, 0.0f);
    if (texture)
        glTexCoord2f(texture->left, texture->bottom);
    glVertex3f(left, bottom, 0.0f);
    if (texture)
        glTexCoord2f(texture->right, texture->bottom);
    glVertex3f(right, bottom, 0.0f);
    glEnd();
}

// The fills one by one, in order, a single pixel as a point of size 1 at its
// centre (exactly that pixel where a canvas pixel is one pixel of what is
// drawn into), anything larger as a strip.
static void replayFills(Canvas &c, const PendingFill *fills, size_t count)
{
    for (const PendingFill *f = fills; f < fills + count; ++f) {
        uint8_t levels[4];
        levelsOf(f->texel, levels);
        glColor3f(intensity(levels[0]), intensity(levels[1]), intensity(levels[2]));
        if (f->columns.length() == 1 && f->rows.length() == 1) {
            glBegin(GL_POINTS);
            glVertex3f(static_cast<float>(f->columns.first), static_cast<float>(f->rows.first),
                       0.0f);
            glEnd();
        } else {
            drawStrip(lowEdge(f->columns.first), lowEdge(f->rows.first), highEdge(f->columns.last),
                      highEdge(f->rows.last));
        }
        c.work += f->columns.length() * f->rows.length() + primitiveCost;
    }
}

// The pending area's texels uploaded into the pending texture and drawn as
// one strip over the area through the alpha test, so that a texel without a
// mark leaves the canvas as it was.
static void uploadArea(Canvas &c, const PendingFlush &f)
{
    const GLsizei width = static_cast<GLsizei>(f.columns.length());
    const GLsizei height = static_cast<GLsizei>(f.rows.length());
    glBindTexture(GL_TEXTURE_2D, c.setUp.pendingTexture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, f.rowLength);
    glTexSubImage2D(GL_TEXTURE_2D, 0, f.columns.first, f.rows.first, width, height, GL_RGBA,
                    GL_UNSIGNED_BYTE, f.first);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_ALPHA_TEST);
    const float left = lowEdge(f.columns.first), right = highEdge(f.columns.last);
    const float top = lowEdge(f.rows.first), bottom = highEdge(f.rows.last);
    // Canvas coordinate v lies at texture coordinate (v + 0.5) / 512.
    auto at = [](float v) { return (v + 0.5f) / static_cast<float>(canvasSize); };
    const TextureCorners corners = {at(left), at(top), at(right), at(bottom)};
    drawStrip(left, top, right, bottom, &corners);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Uploaded, then drawn.
    c.work += 2 * static_cast<long>(width) * height + uploadCost;
}

// Hands what waits to OpenGL, as pendingFlush says, and empties it.
static void flushPending(Canvas &c)
{
    if (!anythingPending(c.pending))
        return;
    const PendingFlush f = pendingFlush(c.pending);
    if (f.clear) {
        c.work += canvasArea + primitiveCost;
        // The depth test is off, but clearing depth too leaves no stale state.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    if (f.fills)
        replayFills(c, f.fills, f.fillCount);
    else if (f.first)
        uploadArea(c, f);
    emptyPending(c.pending);
    c.drawn = true;
}

// Whether the renderer has done the drawing before mark; true for null, and
// where the driver cannot tell.
static bool markPassed(const Canvas &c, CanvasMark *mark)
{
    return !mark || !c.setUp.sync.wait || c.setUp.sync.wait(mark, 0, 0) != syncTimeoutExpired;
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

// A new mark at the end of what has been handed over; null where the
// renderer offers none.
static CanvasMark *placeMark(const Canvas &c)
{
    const SyncCalls &sync = c.setUp.sync;
    return sync.fence ? sync.fence(syncCommandsComplete, 0) : nullptr;
}

// Takes the present's next steps while the renderer has done the one
// before, or, when `wait`, all the rest at once, the copy and the swap waiting
// for the renderer themselves. Returns whether the present is done.
static bool advancePresent(Canvas &c, bool wait)
{
    if (c.present == PresentStep::none)
        return true;
    if (wait) {
        if (c.presentMark)
            c.setUp.sync.remove(c.presentMark);
        c.presentMark = nullptr;
        if (c.present != PresentStep::copying)
            copyToWindow(c);
        swapBuffers(c);
        return true;
    }
    // The drawing's mark is placed at the first look, not at the present
    // (why: docs/canvas.md, Drawing and presenting).
    if (c.present == PresentStep::handedOver) {
        c.presentMark = placeMark(c);
        c.present = PresentStep::drawing;
        return false;
    }
    while (c.present != PresentStep::none) {
        if (!markPassed(c, c.presentMark))
            return false;
        awaitCanvasMark(c.presentMark);
        c.presentMark = nullptr;
        if (c.present == PresentStep::copying) {
            swapBuffers(c);
            break;
        }
        copyToWindow(c);
        c.present = PresentStep::copying;
        c.presentMark = markCanvas();
    }
    return true;
}

// Before anything is drawn: the present that waits swapped, then what waits
// handed over, so that OpenGL gets everything in the order it came.
static void readyToDraw(Canvas &c)
{
    advancePresent(c, true);
    flushPending(c);
}

long takeCanvasWork()
{
    const long work = canvas.work;
    canvas.work = 0;
    return work;
}

void drawRect(int x1, int y1, int x2, int y2, int r, int g, int b)
{
    Canvas &c = canvas;
    const Span columns = spanOnCanvas(x1, x2), rows = spanOnCanvas(y1, y2);
    if (c.setUp.pends && pendFill(c.pending, columns, rows, r, g, b))
        return;
    readyToDraw(c);
    c.drawn = true;
    c.work += columns.length() * rows.length() + primitiveCost;
    glColor3f(intensity(r), intensity(g), intensity(b));
    drawStrip(lowEdge(x1), lowEdge(y1), highEdge(x2), highEdge(y2));
}

static_assert((canvasSize & (canvasSize - 1)) == 0 &&
                  (canvasConversions::colourLevels & (canvasConversions::colourLevels - 1)) == 0,
              "values are ORed before one range test");

void drawPixel(int x, int y, int r, int g, int b)
{
    // Over a power of two, v | w is in range exactly where both are.
    if (inRange(x | y, canvasSize) && inRange(r | g | b, canvasConversions::colourLevels) &&
        canvas.setUp.pends)
        pendPixel(
            canvas.pending, x, y,
            texelOf(static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b)));
    else
        drawRect(x, y, x, y, r, g, b);
}

void clearCanvas()
{
    Canvas &c = canvas;
    if (c.setUp.pends) {
        pendClear(c.pending);
        return;
    }
    readyToDraw(c);
    c.drawn = true;
    c.work += canvasArea + primitiveCost;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Hands the renderer everything queued.
static void handOver(Canvas &c)
{
    glFlush();
    c.drawn = false;
    c.handed = true;
}

void flushCanvas()
{
    Canvas &c = canvas;
    if (!c.drawn || !markPassed(c, c.flushed))
        return;
    awaitCanvasMark(c.flushed);
    c.flushed = placeMark(c);
    handOver(c);
}

CanvasMark *markCanvas()
{
    Canvas &c = canvas;
    CanvasMark *mark = placeMark(c);
    handOver(c);
    if (!mark)
        glFinish();
    return mark;
}

void awaitCanvasMark(CanvasMark *mark)
{
    const SyncCalls &sync = canvas.setUp.sync;
    if (!mark || !sync.wait)
        return;
    sync.wait(mark, syncFlushCommands, markTimeout);
    sync.remove(mark);
}

void presentCanvas()
{
    Canvas &c = canvas;
    readyToDraw(c);
    c.present = PresentStep::handedOver;
    if (c.setUp.sync.fence) {
        handOver(c);
    } else {
        advancePresent(c, true);
    }
}

void settleCanvas()
{
    Canvas &c = canvas;
    advancePresent(c, true);
    if (c.drawn)
        handOver(c);
    if (!c.handed)
        return;
    if (c.settled)
        c.setUp.sync.remove(c.settled);
    c.settled = placeMark(c);
    c.handed = false;
}

bool canvasDrawing()
{
    Canvas &c = canvas;
    if (!c.setUp.sync.fence) {
        glFinish();
        return false;
    }
    if (!markPassed(c, c.settled))
        return true;
    awaitCanvasMark(c.settled);
    c.settled = nullptr;
    return false;
}

void advanceCanvas() { advancePresent(canvas, false); }

void setUpCanvas(int width, int height)
{
    CanvasSetUp &setUp = canvas.setUp;
    findSyncCalls(setUp.sync);
    setUp.width = width;
    setUp.height = height;
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // No blended edges in a forced multisampled window (docs/canvas.md, What
    // set-up decides); OpenGL 1.1's error at the name is cleared below.
    glDisable(multisample);
    noErrors();
    bool framebuffer = makeCanvasFramebuffer(setUp);
    if (framebuffer) {
        setProjection(setUp);
        clearCanvas();
        // A first present: a driver that cannot show the framebuffer in this
        // window says so here, before anything is drawn. A blit that fails
        // leaves the textured strip to try.
        setUp.blits = blitShowsCanvas(setUp);
        presentCanvas();
        settleCanvas();
        framebuffer = noErrors();
        if (!framebuffer && setUp.blits) {
            setUp.blits = false;
            presentCanvas();
            settleCanvas();
            framebuffer = noErrors();
        }
    }
    if (!framebuffer) {
        dropCanvasFramebuffer(setUp);
        setUp.blits = false;
    }
    const bool pixelsAreUnits =
        setUp.framebuffer != 0 || (width == canvasSize && height == canvasSize);
    setUp.pends = pixelsAreUnits && makePendingTexture(setUp);
    if (setUp.pends)
        startPending(canvas.pending);
    setProjection(setUp);
    canvas.work = 0;
}
