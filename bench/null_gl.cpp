// OpenGL calls that draw nothing, for running the real canvas code
// (movra_canvas_code) in the channel benchmark without a window or a
// driver: linked in place of the OpenGL library, with SDL's OpenGL calls,
// which are defined here and so take the place of SDL's own. They answer
// as a context with OpenGL 3.0 would, so the canvas takes its framebuffer
// path: the queries return what was set, the framebuffer is complete, and
// the framebuffer entry points are looked up through SDL_GL_GetProcAddress.
// Every drawing call adds to the tally (canvas_tally.h). A call the canvas
// makes that is missing here shows as a link error.
#include <cstring>

#include <SDL/SDL.h>
#include <SDL/SDL_opengl.h>

#include "canvas_tally.h"
#include "protocol.h"

const char canvasDescription[] = "the real canvas code over OpenGL calls that do nothing";

namespace {

// The little state the queries answer from, and the tally: the OpenGL
// interface has no handle to hang them on.
struct State {
    GLint viewport[4] = {0, 0, 0, 0};
    GLint readFramebuffer = 0, drawFramebuffer = 0;
    CanvasTally tally;
};
State state;

// OpenGL 3.0's values for the framebuffer calls (gl_entry_points.h spells them out
// too: the bundled headers of sdl12-compat have none of them).
const GLenum framebufferTarget = 0x8D40, readFramebufferTarget = 0x8CA8,
             drawFramebufferTarget = 0x8CA9;
const GLenum readFramebufferBinding = 0x8CAA, drawFramebufferBinding = 0x8CA6;
const GLenum framebufferComplete = 0x8CD5;

// Floats enter the checksum by their bits, each position with its own
// weight.
inline uint64_t bitsOf(GLfloat f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

void APIENTRY genFramebuffers(GLsizei n, GLuint *names)
{
    for (GLsizei i = 0; i < n; ++i)
        names[i] = static_cast<GLuint>(i + 1);
}
void APIENTRY deleteFramebuffers(GLsizei, const GLuint *) {}
void APIENTRY bindFramebuffer(GLenum target, GLuint name)
{
    if (target == framebufferTarget || target == readFramebufferTarget)
        state.readFramebuffer = static_cast<GLint>(name);
    if (target == framebufferTarget || target == drawFramebufferTarget)
        state.drawFramebuffer = static_cast<GLint>(name);
}
void APIENTRY framebufferTexture2D(GLenum, GLenum, GLenum, GLuint, GLint) {}
GLenum APIENTRY checkFramebufferStatus(GLenum) { return framebufferComplete; }
void APIENTRY blitFramebuffer(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield,
                              GLenum)
{
}

struct EntryPoint {
    const char *name;
    void *call;
};
const EntryPoint entryPoints[] = {
    {"glGenFramebuffers", reinterpret_cast<void *>(genFramebuffers)},
    {"glDeleteFramebuffers", reinterpret_cast<void *>(deleteFramebuffers)},
    {"glBindFramebuffer", reinterpret_cast<void *>(bindFramebuffer)},
    {"glFramebufferTexture2D", reinterpret_cast<void *>(framebufferTexture2D)},
    {"glCheckFramebufferStatus", reinterpret_cast<void *>(checkFramebufferStatus)},
    {"glBlitFramebuffer", reinterpret_cast<void *>(blitFramebuffer)},
};

SDL_Surface window; // only its size is read: the server's default window

} // namespace

CanvasTally takeCanvasTally(Canvas &)
{
    const CanvasTally t = state.tally;
    state.tally = CanvasTally();
    return t;
}

extern "C" {

void *SDL_GL_GetProcAddress(const char *name)
{
    for (const EntryPoint &e : entryPoints)
        if (strcmp(e.name, name) == 0)
            return e.call;
    return nullptr;
}
SDL_Surface *SDL_GetVideoSurface()
{
    window.w = window.h = protocol::canvasSize;
    return &window;
}
void SDL_GL_SwapBuffers() { ++state.tally.presents; }

const GLubyte *APIENTRY glGetString(GLenum name)
{
    static const GLubyte version[] = "3.0 (stand-in)", none[] = "";
    return name == GL_VERSION ? version : none;
}
void APIENTRY glGetIntegerv(GLenum name, GLint *values)
{
    if (name == GL_VIEWPORT)
        memcpy(values, state.viewport, sizeof state.viewport);
    else if (name == readFramebufferBinding)
        *values = state.readFramebuffer;
    else if (name == drawFramebufferBinding)
        *values = state.drawFramebuffer;
    else
        *values = 0; // GL_SAMPLE_BUFFERS among others: a single-sampled window
}
GLenum APIENTRY glGetError() { return GL_NO_ERROR; }
void APIENTRY glViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    state.viewport[0] = x;
    state.viewport[1] = y;
    state.viewport[2] = width;
    state.viewport[3] = height;
}
void APIENTRY glGenTextures(GLsizei n, GLuint *names) { genFramebuffers(n, names); }
void APIENTRY glDeleteTextures(GLsizei, const GLuint *) {}
void APIENTRY glBindTexture(GLenum, GLuint) {}
void APIENTRY glTexParameteri(GLenum, GLenum, GLint) {}
void APIENTRY glTexEnvi(GLenum, GLenum, GLint) {}
void APIENTRY glTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                           const GLvoid *)
{
}
void APIENTRY glTexSubImage2D(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                              const GLvoid *)
{
}
void APIENTRY glPixelStorei(GLenum, GLint) {}
void APIENTRY glAlphaFunc(GLenum, GLclampf) {}
void APIENTRY glClearColor(GLclampf, GLclampf, GLclampf, GLclampf) {}
void APIENTRY glMatrixMode(GLenum) {}
void APIENTRY glLoadIdentity() {}
void APIENTRY glOrtho(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) {}
void APIENTRY glDisable(GLenum) {}
void APIENTRY glEnable(GLenum) {}
void APIENTRY glFlush() {}
void APIENTRY glFinish() {}

void APIENTRY glClear(GLbitfield) { ++state.tally.clears; }
void APIENTRY glBegin(GLenum mode)
{
    ++state.tally.draws;
    state.tally.checksum += mode;
}
void APIENTRY glEnd() {}
void APIENTRY glColor3f(GLfloat r, GLfloat g, GLfloat b)
{
    state.tally.checksum += bitsOf(r) + 3 * bitsOf(g) + 5 * bitsOf(b);
}
void APIENTRY glTexCoord2f(GLfloat s, GLfloat t)
{
    state.tally.checksum += 17 * bitsOf(s) + 19 * bitsOf(t);
}
void APIENTRY glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    state.tally.checksum += 7 * bitsOf(x) + 11 * bitsOf(y) + 13 * bitsOf(z);
}

} // extern "C"
