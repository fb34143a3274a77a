// Stand-ins for OpenGL drivers, preloaded into the real program (LD_PRELOAD).
// Each is built with one macro:
// - MOVRA_STANDIN_FLIPPING, a driver that flips buffers: after every buffer
//   swap the window's back buffer is painted a colour the tests never draw,
//   as such a driver may leave anything there;
// - MOVRA_STANDIN_NO_FRAMEBUFFER, a driver without framebuffer objects: the
//   framebuffer entry points are answered with null;
// - MOVRA_STANDIN_INCOMPLETE, a driver on which no framebuffer is ever
//   complete;
// - MOVRA_STANDIN_ATTACH_ERROR, a driver that raises an OpenGL error when a
//   texture is attached to a framebuffer, which it still calls complete;
// - MOVRA_STANDIN_WINDOW_ERROR, a driver that raises an OpenGL error each
//   time the window's framebuffer is bound, as one that cannot show a
//   framebuffer in this window would when presenting;
// - MOVRA_STANDIN_BLIT_ERROR, a driver whose framebuffer blit raises an
//   OpenGL error and copies nothing, as a blit into a window it cannot
//   copy into does;
// - MOVRA_STANDIN_MULTISAMPLED, a driver (or its control panel) that forces
//   antialiasing: every window is 4 x multisampled, and a program that gets
//   no such window ends with status 99, since it would prove nothing.
// - MOVRA_STANDIN_LAZY_FENCES, a driver that hands the renderer nothing by
//   itself: a sync object passes only once a flush (glFlush, glFinish, a
//   swap, or a wait with GL_SYNC_FLUSH_COMMANDS_BIT) has followed it, as
//   OpenGL allows; until then every look at it finds it unpassed. At the
//   end it writes "looks before a flush: N" to the file fenceLogVariable
//   names, N counting those looks;
// - MOVRA_STANDIN_QUERIES, not a driver but a witness: it counts the program's
//   queries of OpenGL's state (glGet*, glIsEnabled, glGetError) and of SDL's
//   (entry points, the window, its attributes) and, at each buffer swap and
//   at the end, writes "swap N: Q" or "exit: Q" to the file that
//   queryLogVariable names, Q being the queries since the last swap.
// The flipping, the lazy and the multisampled ones pass each call they wrap
// on to the next (RTLD_NEXT), so each can be preloaded together with any
// other; the witness wraps
// what it counts and passes it on, so it goes first. No sanitizer runtime of
// its own.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL/SDL.h>

#include "standin.h"

namespace {

using GetProcAddress = void *(*)(const char *);

[[maybe_unused]] GetProcAddress realGetProcAddress()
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

#ifdef MOVRA_STANDIN_MULTISAMPLED
SDL_Surface *SDL_SetVideoMode(int width, int height, int bitsPerPixel, Uint32 flags)
{
    using SetVideoMode = SDL_Surface *(*)(int, int, int, Uint32);
    auto real = reinterpret_cast<SetVideoMode>(dlsym(RTLD_NEXT, "SDL_SetVideoMode"));
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, standinSamples);
    SDL_Surface *window = real(width, height, bitsPerPixel, flags);
    GLint buffers = 0, samples = 0;
    if (window) {
        glGetIntegerv(GL_SAMPLE_BUFFERS, &buffers);
        glGetIntegerv(GL_SAMPLES, &samples);
    }
    if (window && (buffers != 1 || samples < standinSamples)) {
        fprintf(stderr, "multisampled stand-in: the window has %d sample buffers of %d samples\n",
                buffers, samples);
        exit(standinFailure);
    }
    return window;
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

#if defined(MOVRA_STANDIN_ATTACH_ERROR) || defined(MOVRA_STANDIN_WINDOW_ERROR) ||                  \
    defined(MOVRA_STANDIN_BLIT_ERROR)
namespace {

// An invalid capability: OpenGL records GL_INVALID_ENUM and does nothing.
void raiseError() { glEnable(0); }

#ifdef MOVRA_STANDIN_ATTACH_ERROR
const char wrapped[] = "glFramebufferTexture2D";
PFNGLFRAMEBUFFERTEXTURE2DPROC real = nullptr;

void APIENTRY wrapper(GLenum target, GLenum attachment, GLenum textureTarget, GLuint texture,
                      GLint level)
{
    real(target, attachment, textureTarget, texture, level);
    raiseError();
}
#elif defined(MOVRA_STANDIN_WINDOW_ERROR)
const char wrapped[] = "glBindFramebuffer";
PFNGLBINDFRAMEBUFFERPROC real = nullptr;

void APIENTRY wrapper(GLenum target, GLuint name)
{
    real(target, name);
    if (name == 0)
        raiseError();
}
#else
const char wrapped[] = "glBlitFramebuffer";
PFNGLBLITFRAMEBUFFERPROC real = nullptr;

void APIENTRY wrapper(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum)
{
    raiseError();
}
#endif

} // namespace

// Either name, with or without the suffix EXT.
void *SDL_GL_GetProcAddress(const char *name)
{
    void *found = realGetProcAddress()(name);
    if (!found || strncmp(name, wrapped, strlen(wrapped)) != 0)
        return found;
    real = reinterpret_cast<decltype(real)>(found);
    return reinterpret_cast<void *>(wrapper);
}
#endif

#ifdef MOVRA_STANDIN_QUERIES
} // extern "C"

namespace {

struct Witness {
    long queries = 0, swaps = 0;
    FILE *log = nullptr;

    Witness()
    {
        if (const char *path = getenv(queryLogVariable))
            log = fopen(path, "w");
    }
    // Each line as it happens: the program may end in any way.
    void write(const char *what)
    {
        if (log) {
            fprintf(log, "%s: %ld\n", what, queries);
            fflush(log);
        }
        queries = 0;
    }
    ~Witness() { write("exit"); }
};

Witness &witness()
{
    static Witness w;
    return w;
}

template <typename Call> Call next(const char *name)
{
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

// Each counts, then does what it stands for.
#define MOVRA_COUNTED(result, name, parameters, arguments)                                         \
    result name parameters                                                                         \
    {                                                                                              \
        ++witness().queries;                                                                       \
        return next<result(*) parameters>(#name) arguments;                                        \
    }

MOVRA_COUNTED(void, glGetIntegerv, (GLenum name, GLint *values), (name, values))
MOVRA_COUNTED(void, glGetFloatv, (GLenum name, GLfloat *values), (name, values))
MOVRA_COUNTED(void, glGetDoublev, (GLenum name, GLdouble *values), (name, values))
MOVRA_COUNTED(void, glGetBooleanv, (GLenum name, GLboolean *values), (name, values))
MOVRA_COUNTED(const GLubyte *, glGetString, (GLenum name), (name))
MOVRA_COUNTED(GLenum, glGetError, (), ())
MOVRA_COUNTED(GLboolean, glIsEnabled, (GLenum capability), (capability))
MOVRA_COUNTED(void *, SDL_GL_GetProcAddress, (const char *name), (name))
MOVRA_COUNTED(SDL_Surface *, SDL_GetVideoSurface, (), ())
MOVRA_COUNTED(int, SDL_GL_GetAttribute, (SDL_GLattr attribute, int *value), (attribute, value))

void SDL_GL_SwapBuffers()
{
    next<void (*)()>("SDL_GL_SwapBuffers")();
    char what[32];
    snprintf(what, sizeof what, "swap %ld", ++witness().swaps);
    witness().write(what);
}
#endif

#ifdef MOVRA_STANDIN_LAZY_FENCES
} // extern "C"

namespace {

// The sync objects placed and not yet handed over by a flush, and the looks
// at one of them, written at the end.
std::set<GLsync> unflushed;

struct Looks {
    long count = 0;
    ~Looks()
    {
        const char *path = getenv(fenceLogVariable);
        if (FILE *log = path ? fopen(path, "w") : nullptr) {
            fprintf(log, "looks before a flush: %ld\n", count);
            fclose(log);
        }
    }
} looks;

template <typename Call> Call next(const char *name)
{
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

PFNGLFENCESYNCPROC realFence = nullptr;
PFNGLCLIENTWAITSYNCPROC realWait = nullptr;
PFNGLDELETESYNCPROC realDelete = nullptr;

GLsync APIENTRY fence(GLenum condition, GLbitfield flags)
{
    GLsync sync = realFence(condition, flags);
    unflushed.insert(sync);
    return sync;
}

GLenum APIENTRY waitFor(GLsync sync, GLbitfield flags, GLuint64 timeout)
{
    if (flags & GL_SYNC_FLUSH_COMMANDS_BIT)
        unflushed.clear();
    if (unflushed.count(sync)) {
        ++looks.count;
        return GL_TIMEOUT_EXPIRED; // however long it were given
    }
    return realWait(sync, flags, timeout);
}

void APIENTRY removeSync(GLsync sync)
{
    unflushed.erase(sync);
    realDelete(sync);
}

} // namespace

extern "C" {

void glFlush()
{
    unflushed.clear();
    next<void (*)()>("glFlush")();
}

void glFinish()
{
    unflushed.clear();
    next<void (*)()>("glFinish")();
}

void SDL_GL_SwapBuffers()
{
    unflushed.clear();
    next<void (*)()>("SDL_GL_SwapBuffers")();
}

void *SDL_GL_GetProcAddress(const char *name)
{
    void *found = realGetProcAddress()(name);
    if (!found)
        return found;
    if (strcmp(name, "glFenceSync") == 0) {
        realFence = reinterpret_cast<PFNGLFENCESYNCPROC>(found);
        return reinterpret_cast<void *>(fence);
    }
    if (strcmp(name, "glClientWaitSync") == 0) {
        realWait = reinterpret_cast<PFNGLCLIENTWAITSYNCPROC>(found);
        return reinterpret_cast<void *>(waitFor);
    }
    if (strcmp(name, "glDeleteSync") == 0) {
        realDelete = reinterpret_cast<PFNGLDELETESYNCPROC>(found);
        return reinterpret_cast<void *>(removeSync);
    }
    return found;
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
