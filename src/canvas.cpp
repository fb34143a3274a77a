// The canvas's drawing (canvas.h): fills, pixels and clears, which wait as
// pending writes where set-up allows it and are drawn as they arrive
// elsewhere, and the flush that hands the pending writes to OpenGL. The
// pending writes themselves are plain data, in pending_writes.cpp. How and
// why: docs/canvas.md, Drawing and presenting.
#include <cstdint>

#include "canvas_conversions.h"
#include "canvas_state.h"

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

void drawStrip(float left, float top, float right, float bottom, const TextureCorners *texture)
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

// Uploads the texels of the flush's area in canvas rows `rows` (some of the
// area's) into texture, where they lie on the canvas: the image's rows, like
// a texture's, run bottom up, so the canvas's top row is the texture's last.
static void uploadRows(GLuint texture, const PendingFlush &f, Span rows)
{
    const Texel *bottom =
        f.first + static_cast<size_t>(f.rows.last - rows.last) * static_cast<size_t>(f.rowLength);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, f.rowLength);
    glTexSubImage2D(GL_TEXTURE_2D, 0, f.columns.first, canvasSize - 1 - rows.last,
                    static_cast<GLsizei>(f.columns.length()), static_cast<GLsizei>(rows.length()),
                    GL_RGBA, GL_UNSIGNED_BYTE, bottom);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Draws the pending texture over the area's columns in canvas rows `rows`
// as one strip through the alpha test, so that a texel without a mark
// leaves the canvas as it was. Expects the pending texture bound and the
// test on.
static void drawThroughMarks(Canvas &c, const PendingFlush &f, Span rows)
{
    const float left = lowEdge(f.columns.first), right = highEdge(f.columns.last);
    const float top = lowEdge(rows.first), bottom = highEdge(rows.last);
    // Canvas coordinate v lies at texture coordinate s = (v + 0.5) / 512 and,
    // rows running bottom up, t = (511.5 - v) / 512.
    const float size = static_cast<float>(canvasSize);
    auto s = [size](float v) { return (v + 0.5f) / size; };
    auto t = [size](float v) { return (size - 0.5f - v) / size; };
    const TextureCorners corners = {s(left), t(top), s(right), t(bottom)};
    drawStrip(left, top, right, bottom, &corners);
    c.work += f.columns.length() * rows.length() + primitiveCost;
}

// The pending area's texels handed over: where the canvas is a texture, each
// band of full rows copied straight into it, with no draw (the renderer's
// share of it a copy), and the bands of the rest drawn through their marks
// after one upload of them; in the back buffer, the whole area drawn so.
static void uploadArea(Canvas &c, const PendingFlush &f)
{
    const bool copies = c.setUp.texture != 0;
    Span partly = copies ? nothingPending : f.rows;
    for (int y = f.rows.first; copies && y <= f.rows.last;) {
        const PendingBand band = pendingBand(c.pending, y);
        if (band.full) {
            uploadRows(c.setUp.texture, f, band.rows);
            c.work += f.columns.length() * band.rows.length();
        } else {
            coverPlace(partly, band.rows.first);
            coverPlace(partly, band.rows.last);
        }
        y = band.rows.last + 1;
    }
    if (partly.last < 0)
        return;
    uploadRows(c.setUp.pendingTexture, f, partly);
    c.work += f.columns.length() * partly.length() + uploadCost;
    glBindTexture(GL_TEXTURE_2D, c.setUp.pendingTexture);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_ALPHA_TEST);
    for (int y = partly.first; y <= partly.last;) {
        const PendingBand band = copies ? pendingBand(c.pending, y) : PendingBand{partly, false};
        if (!band.full)
            drawThroughMarks(c, f, band.rows);
        y = band.rows.last + 1;
    }
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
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

void readyToDraw(Canvas &c)
{
    finishPresent(c);
    flushPending(c);
}

long takeCanvasWork(Canvas &canvas)
{
    const long work = canvas.work;
    canvas.work = 0;
    return work;
}

void drawRect(Canvas &c, int x1, int y1, int x2, int y2, int r, int g, int b)
{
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

void drawPixel(Canvas &canvas, int x, int y, int r, int g, int b)
{
    // Over a power of two, v | w is in range exactly where both are.
    if (inRange(x | y, canvasSize) && inRange(r | g | b, canvasConversions::colourLevels) &&
        canvas.setUp.pends)
        pendPixel(
            canvas.pending, x, y,
            texelOf(static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b)));
    else
        drawRect(canvas, x, y, x, y, r, g, b);
}

void clearCanvas(Canvas &c)
{
    if (c.setUp.pends) {
        pendClear(c.pending);
        return;
    }
    readyToDraw(c);
    c.drawn = true;
    c.work += canvasArea + primitiveCost;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
