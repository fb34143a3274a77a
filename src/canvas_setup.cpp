// The canvas's set-up (canvas.h, setUpCanvas): decides once, after the
// window exists, where the canvas lives (a framebuffer, else the back
// buffer), how a present shows it (a blit or a textured strip), whether
// fills wait as pending writes, and which marks the renderer offers. Why:
// docs/canvas.md, What set-up decides.
#include "canvas_state.h"

using protocol::canvasSize;

// OpenGL keeps at most one flag for each kind of error; this bounds the
// loop that clears them where a lost context keeps reporting one.
static const int errorKinds = 16;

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
    setUp.blits = false;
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

// A first present of a black canvas; false where it raised an error (a
// driver that cannot show the framebuffer in this window says so here).
static bool firstPresentShows(Canvas &canvas)
{
    presentCanvas(canvas);
    settleCanvas(canvas);
    return noErrors();
}

// Makes the canvas framebuffer and shows it once, by a blit where one is
// exact, else, or where the blit fails, by the textured strip; false, with
// the framebuffer dropped, where neither shows it.
static bool keepInFramebuffer(Canvas &canvas)
{
    CanvasSetUp &setUp = canvas.setUp;
    if (makeCanvasFramebuffer(setUp)) {
        setProjection(setUp);
        clearCanvas(canvas);
        setUp.blits = blitShowsCanvas(setUp);
        if (firstPresentShows(canvas))
            return true;
        if (setUp.blits) {
            setUp.blits = false;
            if (firstPresentShows(canvas))
                return true;
        }
    }
    dropCanvasFramebuffer(setUp);
    return false;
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

CanvasHandle setUpCanvas(int width, int height)
{
    CanvasHandle canvas(new Canvas());
    CanvasSetUp &setUp = canvas->setUp;
    findSyncCalls(setUp.sync);
    setUp.width = width;
    setUp.height = height;
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // No blended edges in a forced multisampled window (docs/canvas.md, What
    // set-up decides); OpenGL 1.1's error at the name is cleared below.
    glDisable(multisample);
    noErrors();
    const bool framebuffer = keepInFramebuffer(*canvas);
    const bool pixelsAreUnits = framebuffer || (width == canvasSize && height == canvasSize);
    setUp.pends = pixelsAreUnits && makePendingTexture(setUp);
    if (setUp.pends)
        startPending(canvas->pending);
    setProjection(setUp);
    canvas->work = 0;
    return canvas;
}

void CanvasDeleter::operator()(Canvas *canvas) const { delete canvas; }
