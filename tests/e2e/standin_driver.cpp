// Stand-ins for OpenGL drivers, preloaded into the real program (LD_PRELOAD).
// Built with MOVRA_STANDIN_FLIPPING, a driver that flips buffers: after every
// buffer swap the window's back buffer is painted a colour the tests never
// draw, as such a driver may leave anything there. Built with
// MOVRA_STANDIN_NO_FRAMEBUFFER, a driver without framebuffer objects: the
// framebuffer entry points are answered with null. Built with
// MOVRA_STANDIN_INCOMPLETE, a driver on which no framebuffer is ever
// complete. Each wraps one SDL call, so the flipping one can be preloaded
// together with either of the others. No sanitizer runtime of its own.
#include <dlfcn.h>

#include <cstring>

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL/SDL.h>

#include "standin.h"

namespace {

using GetProcAddress = void *(*)(const char *);

GetProcAddress realGetProcAddress()
{
    return reinterpret_cast<GetProcAddress>(dlsym(RTLD_NEXT, "SDL_GL_GetProcAddress"));
}

#ifdef MOVRA_STANDIN_FLIPPING
using SwapBuffers = void (*)();

// Paints the window's back buffer, whatever framebuffer the program has
// bound, and leaves the program's state as it was.
void spoilBackBuffer()
{
    auto bind =
        reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(realGetProcAddress()("glBindFramebuffer"));
    GLint drawing = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawing);
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    if (bind && drawing)
        bind(GL_DRAW_FRAMEBUFFER, 0);
    glClearColor(standinRed / 255.0f, standinGreen / 255.0f, standinBlue / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    if (bind && drawing)
        bind(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawing));
}
#endif

} // namespace

extern "C" {

#ifdef MOVRA_STANDIN_FLIPPING
void SDL_GL_SwapBuffers()
{
    auto real = reinterpret_cast<SwapBuffers>(dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers"));
    real();
    spoilBackBuffer();
}
#endif

#ifdef MOVRA_STANDIN_INCOMPLETE
namespace {

GLenum APIENTRY unsupported(GLenum) { return GL_FRAMEBUFFER_UNSUPPORTED; }

} // namespace

void *SDL_GL_GetProcAddress(const char *name)
{
    if (strncmp(name, "glCheckFramebufferStatus", strlen("glCheckFramebufferStatus")) == 0)
        return reinterpret_cast<void *>(unsupported);
    return realGetProcAddress()(name);
}
#endif

#ifdef MOVRA_STANDIN_NO_FRAMEBUFFER
void *SDL_GL_GetProcAddress(const char *name)
{
    if (strstr(name, "Framebuffer"))
        return nullptr;
    return realGetProcAddress()(name);
}
#endif

} // extern "C"
