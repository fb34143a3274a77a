#include "canvas.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL/SDL.h>
#include <SDL/SDL_opengl.h>

#include "canvas_conversions.h"

using canvasConversions::highEdge;
using canvasConversions::inRange;
using canvasConversions::intensity;
using canvasConversions::lowEdge;

// Canvas pixels in each direction; the framebuffer has one texel per pixel.
static const int canvasSize = canvasConversions::canvasPixels;

// The framebuffer entry points movra uses. OpenGL 3.0 and
// GL_ARB_framebuffer_object name them plainly, GL_EXT_framebuffer_object and
// GL_EXT_framebuffer_blit with the suffix EXT; the signatures and the enum
// values are the same in all three. Their types and values are spelled out
// here because the OpenGL header sdl12-compat bundles predates OpenGL 3.0.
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
    void(APIENTRY *blit)(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0,
                         GLint dstY0, GLint dstX1, GLint dstY1, GLbitfield mask, GLenum filter);
};
// OpenGL's values for GL_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER,
// GL_READ_FRAMEBUFFER_BINDING, GL_DRAW_FRAMEBUFFER_BINDING,
// GL_COLOR_ATTACHMENT0 and GL_FRAMEBUFFER_COMPLETE.
static const GLenum framebufferTarget = 0x8D40; // reading and drawing
static const GLenum drawFramebufferTarget = 0x8CA9;
static const GLenum readFramebufferBinding = 0x8CAA;
static const GLenum drawFramebufferBinding = 0x8CA6;
static const GLenum colourAttachment0 = 0x8CE0;
static const GLenum framebufferComplete = 0x8CD5;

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

// The suffix of the framebuffer entry points this context offers, or null
// where it has none. Only a name the context advertises may be called:
// SDL_GL_GetProcAddress answers for names the driver does not support too.
static const char *framebufferSuffix()
{
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    if (version && atoi(version) >= 3)
        return "";
    const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    if (hasExtension(extensions, "GL_ARB_framebuffer_object"))
        return "";
    if (hasExtension(extensions, "GL_EXT_framebuffer_object") &&
        hasExtension(extensions, "GL_EXT_framebuffer_blit"))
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

// Looked up again at each present rather than kept: OpenGL holds all the
// canvas's state, the program none, and a present costs far more than the
// look-up.
static bool findFramebufferCalls(FramebufferCalls &calls)
{
    const char *suffix = framebufferSuffix();
    return suffix && lookUp("glGenFramebuffers", suffix, calls.gen) &&
           lookUp("glDeleteFramebuffers", suffix, calls.remove) &&
           lookUp("glBindFramebuffer", suffix, calls.bind) &&
           lookUp("glFramebufferTexture2D", suffix, calls.attachTexture) &&
           lookUp("glCheckFramebufferStatus", suffix, calls.status) &&
           lookUp("glBlitFramebuffer", suffix, calls.blit);
}

// The framebuffer drawing goes to: the canvas framebuffer's name, or 0 for
// the window's back buffer. Without framebuffer objects the query is
// unknown to OpenGL, which then leaves 0 in place. Under a layer that keeps
// the window in a framebuffer of its own (sdl12-compat does, to scale it),
// the back buffer has a name too: see presentCanvas.
static GLuint drawFramebuffer()
{
    GLint name = 0;
    glGetIntegerv(drawFramebufferBinding, &name);
    return static_cast<GLuint>(name);
}

static GLuint readFramebuffer()
{
    GLint name = 0;
    glGetIntegerv(readFramebufferBinding, &name);
    return static_cast<GLuint>(name);
}

// True when one canvas pixel is one pixel of what is drawn into: always in
// the canvas framebuffer, and in the back buffer of a 512 x 512 window.
static bool pixelsAreUnits()
{
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    return viewport[2] == canvasSize && viewport[3] == canvasSize;
}

// Makes a framebuffer with a 512 x 512 colour texture and leaves it bound
// for drawing. False, with nothing left behind, where it cannot be made.
static bool makeCanvasFramebuffer()
{
    FramebufferCalls calls;
    if (!findFramebufferCalls(calls))
        return false;
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, canvasSize, canvasSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    calls.gen(1, &framebuffer);
    calls.bind(framebufferTarget, framebuffer);
    calls.attachTexture(framebufferTarget, colourAttachment0, GL_TEXTURE_2D, texture, 0);
    if (calls.status(framebufferTarget) == framebufferComplete)
        return true;
    calls.bind(framebufferTarget, 0);
    calls.remove(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return false;
}

void setUpCanvas(int width, int height, CanvasTarget target)
{
    // In the framebuffer one texel is one canvas pixel; in the back buffer
    // the canvas covers the whole window.
    const bool framebuffer = target == CanvasTarget::framebuffer && makeCanvasFramebuffer();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    if (framebuffer)
        glViewport(0, 0, canvasSize, canvasSize);
    else
        glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Canvas pixel (x, y) is the unit square centred on (x, y); y points down.
    glOrtho(-0.5, canvasSize - 0.5, canvasSize - 0.5, -0.5, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_DEPTH_TEST);
    glLoadIdentity();
}

void drawRect(int x1, int y1, int x2, int y2, int r, int g, int b)
{
    glColor3f(intensity(r), intensity(g), intensity(b));
    // Where a canvas pixel is one pixel of the target, a point of size 1 at
    // its centre is exactly that pixel, and costs less than a strip; in a
    // stretched back buffer it would be a single screen pixel. The viewport
    // tells which, whatever framebuffer names the layers below use. A pixel
    // off the canvas stays a strip, which every driver clips: a point far
    // outside (x = -2^31) has been seen to land on the canvas's edge.
    const bool onCanvas = inRange(x1, canvasSize) && inRange(y1, canvasSize);
    if (x1 == x2 && y1 == y2 && onCanvas && pixelsAreUnits()) {
        glBegin(GL_POINTS);
        glVertex3f(static_cast<float>(x1), static_cast<float>(y1), 0.0f);
        glEnd();
        return;
    }
    const float left = lowEdge(x1), right = highEdge(x2);
    const float top = lowEdge(y1), bottom = highEdge(y2);
    glBegin(GL_TRIANGLE_STRIP);
    glVertex3f(left, top, 0.0f);
    glVertex3f(right, top, 0.0f);
    glVertex3f(left, bottom, 0.0f);
    glVertex3f(right, bottom, 0.0f);
    glEnd();
}

void clearCanvas()
{
    // The depth test is off, but clearing depth too leaves no stale state.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void flushCanvas() { glFlush(); }

void finishCanvas() { glFinish(); }

void presentCanvas()
{
    const GLuint canvas = drawFramebuffer();
    FramebufferCalls calls;
    const bool inFramebuffer = canvas != 0 && findFramebufferCalls(calls);
    if (inFramebuffer) {
        // Each screen pixel shows the texel under its centre. The canvas
        // stays bound for reading; framebuffer rows run bottom up in both.
        calls.bind(drawFramebufferTarget, 0);
        // Where the window's own framebuffer was bound for drawing all
        // along (the canvas framebuffer could not be made, under a layer
        // that names the back buffer), the picture is already there.
        if (drawFramebuffer() != readFramebuffer()) {
            const SDL_Surface *window = SDL_GetVideoSurface();
            calls.blit(0, 0, canvasSize, canvasSize, 0, 0, window->w, window->h,
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    glFlush();
    SDL_GL_SwapBuffers();
    if (inFramebuffer)
        calls.bind(drawFramebufferTarget, canvas);
}
