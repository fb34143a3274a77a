#include "canvas.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <SDL/SDL.h>
#include <SDL/SDL_opengl.h>

#include "canvas_conversions.h"

using canvasConversions::highEdge;
using canvasConversions::intensity;
using canvasConversions::level;
using canvasConversions::lowEdge;
using canvasConversions::Span;
using canvasConversions::spanOnCanvas;
using canvasConversions::wholeCanvas;

// Canvas pixels in each direction; the framebuffer has one texel per pixel.
static const int canvasSize = canvasConversions::canvasPixels;

// The largest fill, in canvas pixels, that waits as pending writes; a larger
// one is drawn as a strip. In a stream of fills, writing them into the
// pending image and uploading them together costs less than a primitive for
// each far beyond it; up to it, writing a fill and clearing its marks costs
// about a primitive or less where it is replayed as one (docs/benchmark.md).
static const long pendingLimit = 1024;
// The most pending fills a flush draws one by one, in the order they came,
// each a point or a strip; with more, the pending area is uploaded and drawn
// as one strip. An upload waits until the renderer has done with the
// pending texture, and so costs as much as many primitives
// (docs/benchmark.md).
static const size_t replayLimit = 1024;
// What an upload costs the renderer besides the pixels it moves and draws,
// in canvas pixels.
static const long uploadCost = 4 * wholeCanvas;

// The framebuffer entry points the canvas uses. OpenGL 3.0 and
// GL_ARB_framebuffer_object name them plainly, GL_EXT_framebuffer_object
// with the suffix EXT; the signatures and the enum values are the same in
// all three. Their types and values are spelled out here because the OpenGL
// header sdl12-compat bundles predates OpenGL 3.0. Everything else the canvas
// calls is OpenGL 1.1, linked directly.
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
// the renderer's progress (a GLsync is a pointer to a struct of the
// driver's).
struct SyncCalls {
    CanvasMark *(APIENTRY *fence)(GLenum condition, GLbitfield flags);
    GLenum(APIENTRY *wait)(CanvasMark *sync, GLbitfield flags, unsigned long long timeout);
    void(APIENTRY *remove)(CanvasMark *sync);
};
// GL_SYNC_GPU_COMMANDS_COMPLETE and GL_SYNC_FLUSH_COMMANDS_BIT, and the
// longest a wait for a mark lasts, ns: far longer than a batch takes, so
// only a renderer that has stopped for good gets there.
static const GLenum syncCommandsComplete = 0x9117;
static const GLbitfield syncFlushCommands = 0x1;
static const unsigned long long markTimeout = 10000000000ull;

// OpenGL's values for GL_FRAMEBUFFER,
// GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 and GL_FRAMEBUFFER_COMPLETE, and
// OpenGL 1.3's GL_MULTISAMPLE and GL_SAMPLE_BUFFERS.
static const GLenum framebufferTarget = 0x8D40; // reading and drawing
static const GLenum drawFramebufferTarget = 0x8CA9;
static const GLenum colourAttachment0 = 0x8CE0;
static const GLenum framebufferComplete = 0x8CD5;
static const GLenum multisample = 0x809D;
static const GLenum sampleBuffers = 0x80A8;

// OpenGL keeps at most one flag for each kind of error; this bounds the
// loop that clears them where a lost context keeps reporting one.
static const int errorKinds = 16;

// What set-up decided the canvas is. Configuration: written once by
// setUpCanvas and only read afterwards, so that nothing on the per-command
// path or in a present asks OpenGL or SDL for it again (a query makes a
// threaded driver wait for its worker, and costs a round trip to the X
// server under indirect rendering).
struct CanvasSetUp {
    // The canvas framebuffer's name and its colour texture's, 0 each where
    // the canvas is drawn straight into the window's back buffer.
    GLuint framebuffer = 0, texture = 0;
    FramebufferCalls calls{};
    int width = 0, height = 0; // the window, screen pixels
    // Pixels and small fills wait as pending writes: where a canvas pixel is
    // one pixel of what is drawn into (always in the framebuffer, and in the
    // back buffer of a 512 x 512 window) and the pending texture could be
    // made. Elsewhere every fill is drawn as it arrives.
    bool pends = false;
    GLuint pendingTexture = 0; // 512 x 512 RGBA texels, 0 where nothing pends
    // A present copies the framebuffer with a blit rather than drawing its
    // texture: see presentCanvas.
    bool blits = false;
    SyncCalls sync{}; // all null where the renderer offers no marks
};

static CanvasSetUp configuration;

// The writes not yet handed to OpenGL, and the work handed to it since the
// turn last asked. One per OpenGL context, like the context itself: the
// canvas functions have no handle to hang it on. The image is not a copy of
// the picture: it holds only the writes since the last flush, each flush
// hands them to OpenGL and empties it, and nothing in it is ever read back
// from OpenGL.
struct PendingFill {
    Span columns, rows; // on the canvas, neither empty
    uint8_t texel[4];   // as the image holds it
};
// An empty span whose ends any span on the canvas moves outwards.
static constexpr Span nothingPending = {canvasSize, -1};
struct PendingWrites {
    // RGBA, canvasSize x canvasSize, row 0 at the top: alpha 255 marks a
    // pixel written since the last flush, alpha 0 one that is not. Empty
    // where nothing pends.
    std::vector<uint8_t> image;
    // The fills written since the last flush, in order, while there are at
    // most replayLimit; replayable turns false at the one after.
    std::vector<PendingFill> fills;
    bool replayable = true;
    // The pending area; nothingPending when nothing pends, so that covering a
    // write only moves each end outwards.
    Span columns = nothingPending, rows = nothingPending;
    long work = 0; // canvas pixels, see takeCanvasWork
};

static PendingWrites pending;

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

template <typename Call> static bool lookUp(const char *name, const char *suffix, Call &call)
{
    char full[64];
    snprintf(full, sizeof full, "%s%s", name, suffix);
    call = reinterpret_cast<Call>(SDL_GL_GetProcAddress(full));
    return call != nullptr;
}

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
// False where it cannot be made or making it raised an error; what was made
// is in setUp for dropCanvasFramebuffer. Expects no error flag set.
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

// Whether a blit shows the canvas exactly in this window: a single-sampled
// one (a blit into a multisampled framebuffer is an error), stretched by a
// whole number in each direction, so that no screen pixel's centre lies on
// the edge between two texels, where the driver's rounding would choose.
// Elsewhere the textured strip shows it; on llvmpipe the blit costs less.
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

void setUpCanvas(int width, int height)
{
    CanvasSetUp &setUp = configuration;
    findSyncCalls(setUp.sync);
    setUp.width = width;
    setUp.height = height;
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // A multisampled window (drivers and their control panels can force
    // one) would blend the edges of strips and points in the back buffer;
    // without multisampling every sample of a pixel takes the same colour.
    // OpenGL 1.1 does not know the name, which is harmless.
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
        framebuffer = noErrors();
        if (!framebuffer && setUp.blits) {
            setUp.blits = false;
            presentCanvas();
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
    if (setUp.pends) {
        pending.image.assign(static_cast<size_t>(wholeCanvas) * 4, 0);
        pending.fills.reserve(replayLimit);
    }
    setProjection(setUp);
    pending.work = 0;
}

// The pending image's texel of canvas pixel (x, y).
static uint8_t *pendingTexel(int x, int y)
{
    return pending.image.data() + (static_cast<size_t>(y) * canvasSize + x) * 4;
}

// Grows the area, nothingPending or not, to cover the span on the canvas.
static void cover(Span &area, Span fill)
{
    if (fill.first < area.first)
        area.first = fill.first;
    if (fill.last > area.last)
        area.last = fill.last;
}

// Records the fill for the flush's replay while there is room.
static void keepForReplay(PendingWrites &p, const PendingFill &fill)
{
    if (p.fills.size() < replayLimit)
        p.fills.push_back(fill);
    else
        p.replayable = false;
}

// Writes the fill over columns by rows into the pending image, a later write
// replacing an earlier one, and grows the pending area to cover it.
static void writePending(Span columns, Span rows, int r, int g, int b)
{
    if (columns.length() == 0 || rows.length() == 0)
        return;
    PendingWrites &p = pending;
    const PendingFill fill = {columns, rows, {level(r), level(g), level(b), 255}};
    for (int y = rows.first; y <= rows.last; ++y)
        for (uint8_t *t = pendingTexel(columns.first, y), *end = t + 4 * columns.length(); t < end;
             t += 4)
            memcpy(t, fill.texel, sizeof fill.texel);
    cover(p.columns, columns);
    cover(p.rows, rows);
    keepForReplay(p, fill);
}

// The texel of a write of (r, g, b), each 0..255, as one word whose bytes
// lie in memory as the image holds them: R, G, B, then the mark.
static uint32_t texelWord(uint32_t r, uint32_t g, uint32_t b)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return r << 24 | g << 16 | b << 8 | 0xffu;
#else
    return r | g << 8 | b << 16 | 0xff000000u;
#endif
}

// writePending for the single pixel (x, y) on the canvas, with each colour
// in 0..255: the command nearly every client sends most.
static void writePendingPixel(int x, int y, int r, int g, int b)
{
    PendingWrites &p = pending;
    const uint32_t texel =
        texelWord(static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b));
    memcpy(pendingTexel(x, y), &texel, sizeof texel);
    const Span column = {x, x}, row = {y, y};
    cover(p.columns, column);
    cover(p.rows, row);
    if (p.replayable) {
        PendingFill fill = {column, row, {}};
        memcpy(fill.texel, &texel, sizeof fill.texel);
        keepForReplay(p, fill);
    }
}

// Clears the marks of the pending area, which leaves the image empty.
static void emptyPending()
{
    PendingWrites &p = pending;
    const size_t rowBytes = static_cast<size_t>(p.columns.length()) * 4;
    for (int y = p.rows.first; y <= p.rows.last && rowBytes; ++y)
        memset(pendingTexel(p.columns.first, y), 0, rowBytes);
    p.columns = p.rows = nothingPending;
    p.fills.clear();
    p.replayable = true;
}

// One strip from canvas coordinates (left, top) to (right, bottom).
static void drawStrip(float left, float top, float right, float bottom)
{
    glBegin(GL_TRIANGLE_STRIP);
    glVertex3f(left, top, 0.0f);
    glVertex3f(right, top, 0.0f);
    glVertex3f(left, bottom, 0.0f);
    glVertex3f(right, bottom, 0.0f);
    glEnd();
}

// Draws the pending area as one strip textured with the pending texture,
// texel for canvas pixel.
static void drawPendingArea(Span columns, Span rows)
{
    const float left = lowEdge(columns.first), right = highEdge(columns.last);
    const float top = lowEdge(rows.first), bottom = highEdge(rows.last);
    // Canvas coordinate v lies at texture coordinate (v + 0.5) / 512.
    auto at = [](float v) { return (v + 0.5f) / static_cast<float>(canvasSize); };
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(at(left), at(top));
    glVertex3f(left, top, 0.0f);
    glTexCoord2f(at(right), at(top));
    glVertex3f(right, top, 0.0f);
    glTexCoord2f(at(left), at(bottom));
    glVertex3f(left, bottom, 0.0f);
    glTexCoord2f(at(right), at(bottom));
    glVertex3f(right, bottom, 0.0f);
    glEnd();
}

// Hands the pending writes to OpenGL and empties the image. Up to
// replayLimit fills are drawn one by one, in order, a single pixel as a
// point (of size 1 at its centre, exactly that pixel where a canvas pixel is
// one pixel of what is drawn into); more are uploaded: the pending area's
// rows into the pending texture, drawn as one strip through the alpha test,
// so that a texel without a mark leaves the canvas as it was.
static void flushPending(const CanvasSetUp &setUp)
{
    PendingWrites &p = pending;
    const long width = p.columns.length(), height = p.rows.length();
    if (width == 0)
        return;
    if (p.replayable) {
        for (const PendingFill &f : p.fills) {
            glColor3f(intensity(f.texel[0]), intensity(f.texel[1]), intensity(f.texel[2]));
            if (f.columns.length() == 1 && f.rows.length() == 1) {
                glBegin(GL_POINTS);
                glVertex3f(static_cast<float>(f.columns.first), static_cast<float>(f.rows.first),
                           0.0f);
                glEnd();
            } else {
                drawStrip(lowEdge(f.columns.first), lowEdge(f.rows.first), highEdge(f.columns.last),
                          highEdge(f.rows.last));
            }
            p.work += f.columns.length() * f.rows.length() + primitiveCost;
        }
    } else {
        glBindTexture(GL_TEXTURE_2D, setUp.pendingTexture);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, canvasSize);
        glTexSubImage2D(GL_TEXTURE_2D, 0, p.columns.first, p.rows.first,
                        static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                        GL_UNSIGNED_BYTE, pendingTexel(p.columns.first, p.rows.first));
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_ALPHA_TEST);
        drawPendingArea(p.columns, p.rows);
        glDisable(GL_ALPHA_TEST);
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
        // Uploaded, then drawn.
        p.work += 2 * width * height + uploadCost;
    }
    emptyPending();
}

long takeCanvasWork()
{
    const long work = pending.work;
    pending.work = 0;
    return work;
}

void drawRect(int x1, int y1, int x2, int y2, int r, int g, int b)
{
    const CanvasSetUp &setUp = configuration;
    const Span columns = spanOnCanvas(x1, x2), rows = spanOnCanvas(y1, y2);
    const long area = columns.length() * rows.length();
    if (setUp.pends) {
        if (area <= pendingLimit) {
            writePending(columns, rows, r, g, b);
            return;
        }
        flushPending(setUp);
    }
    pending.work += area + primitiveCost;
    glColor3f(intensity(r), intensity(g), intensity(b));
    drawStrip(lowEdge(x1), lowEdge(y1), highEdge(x2), highEdge(y2));
}

static_assert((canvasSize & (canvasSize - 1)) == 0 &&
                  (canvasConversions::colourLevels & (canvasConversions::colourLevels - 1)) == 0,
              "values are ORed before one range test");

void drawPixel(int x, int y, int r, int g, int b)
{
    using canvasConversions::inRange;
    // Over a power of two, v | w is in range exactly where both are.
    if (inRange(x | y, canvasSize) && inRange(r | g | b, canvasConversions::colourLevels) &&
        configuration.pends)
        writePendingPixel(x, y, r, g, b);
    else
        drawRect(x, y, x, y, r, g, b);
}

void clearCanvas()
{
    emptyPending();
    pending.work += wholeCanvas + primitiveCost;
    // The depth test is off, but clearing depth too leaves no stale state.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void flushCanvas() { glFlush(); }

CanvasMark *markCanvas()
{
    const SyncCalls &sync = configuration.sync;
    if (!sync.fence) {
        glFinish();
        return nullptr;
    }
    CanvasMark *mark = sync.fence(syncCommandsComplete, 0);
    glFlush();
    if (!mark)
        glFinish();
    return mark;
}

void awaitCanvasMark(CanvasMark *mark)
{
    const SyncCalls &sync = configuration.sync;
    if (!mark || !sync.wait)
        return;
    sync.wait(mark, syncFlushCommands, markTimeout);
    sync.remove(mark);
}

// Draws the canvas's texture over the whole window as one textured strip,
// in the canvas's own projection: the strip's corners are the canvas's
// outer edges, which the window's viewport maps onto its edges. Texel rows
// run bottom up, as the projection drew them, so the canvas's top row is
// the texture's last (t = 1).
//
// Each screen pixel shows the texel under its centre. Where a centre lies
// exactly on the edge between two texels (700 x 300 has such columns and
// rows), it shows the one to the right and below, as the README's rule
// states. The texture coordinates are shifted towards those by 1/1024 of a
// screen pixel, half the smallest distance of any other centre from an edge
// (1/512 of a screen pixel), so that rounding in the rasterizer cannot
// choose.
static void drawCanvasOverWindow(const CanvasSetUp &setUp)
{
    const float ds = 1.0f / (1024.0f * static_cast<float>(setUp.width));
    const float dt = 1.0f / (1024.0f * static_cast<float>(setUp.height));
    const float low = -0.5f, high = canvasSize - 0.5f;
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(ds, 1.0f - dt);
    glVertex3f(low, low, 0.0f);
    glTexCoord2f(1.0f + ds, 1.0f - dt);
    glVertex3f(high, low, 0.0f);
    glTexCoord2f(ds, -dt);
    glVertex3f(low, high, 0.0f);
    glTexCoord2f(1.0f + ds, -dt);
    glVertex3f(high, high, 0.0f);
    glEnd();
}

void presentCanvas()
{
    const CanvasSetUp &setUp = configuration;
    flushPending(setUp);
    // A present copies the whole canvas.
    pending.work += wholeCanvas + primitiveCost;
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
    glFlush();
    SDL_GL_SwapBuffers();
    if (setUp.blits) {
        setUp.calls.bind(drawFramebufferTarget, setUp.framebuffer);
    } else if (setUp.framebuffer) {
        setUp.calls.bind(framebufferTarget, setUp.framebuffer);
        glViewport(0, 0, canvasSize, canvasSize);
    }
}
