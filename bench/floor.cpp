// The rendering floor: a fixed reference, written apart from the server and
// linking none of it. It makes the OpenGL calls that draw a workload's
// picture in the server's kind of window, with no network and no parsing:
// the canvas in a 512 x 512 framebuffer object, a point for each single
// pixel, a strip for each rectangle, and at each present a blit over the
// window and a swap.
//   movra_floor [--hold] [--window WIDTHxHEIGHT] WORKLOAD [REPEAT [WARM]]
// Prints "seconds S before B first F after A": S from the first call to the
// end of the renderer's work after the last present; B, F and A the resident
// memory, kB, before the first call, after the first repetition and at the
// end, to show what the GL driver itself holds. With WARM, a line "warm"
// comes first, once WARM repetitions are done, so that the harness can
// sample the resident memory from there on as it samples the server's. With
// --hold the window stays, shown again when uncovered, until SIGTERM, so
// that the harness can read the picture back. With --window, the window has
// that size, a whole number of screen pixels to each canvas pixel, and each
// present stretches the canvas over it, as the server's blit does.
// The workloads' values lie on the canvas (0..511) and in 0..255, so no
// clipping or clamping is needed here.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL/SDL.h>
#include <SDL/SDL_opengl.h>

#include "process.h"
#include "protocol.h"
#include "wait.h"
#include "workload.h"

using support::monotonicSeconds;

namespace {

const char title[] = "movra floor";
const int canvasSize = protocol::canvasSize; // texels, and the default window's screen pixels
// The server flushes the renderer at the end of each connection turn, and a
// turn ends at the latest where the bytes of one receive run out: the floor
// flushes after the last command that each full receive of receiveBytes
// (workload.h) completes.
// A strip reaches this far past a pixel's centre on each side, canvas
// pixels, so no pixel centre lies on its outline.
const float margin = 0.501f;

#ifndef APIENTRY
#define APIENTRY
#endif
// OpenGL 3.0's framebuffer calls and values (the headers of sdl12-compat
// predate them).
struct Framebuffers {
    void(APIENTRY *gen)(GLsizei, GLuint *);
    void(APIENTRY *bind)(GLenum, GLuint);
    void(APIENTRY *attach)(GLenum, GLenum, GLenum, GLuint, GLint);
    GLenum(APIENTRY *status)(GLenum);
    void(APIENTRY *blit)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield,
                         GLenum);
};
const GLenum framebufferTarget = 0x8D40, drawFramebufferTarget = 0x8CA9;
const GLenum colourAttachment0 = 0x8CE0, framebufferComplete = 0x8CD5;

template <typename Call> bool lookUp(const char *name, Call &call)
{
    call = reinterpret_cast<Call>(SDL_GL_GetProcAddress(name));
    return call != nullptr;
}

// The canvas framebuffer, made and bound for drawing; false where OpenGL
// has no framebuffer objects.
bool makeFramebuffer(Framebuffers &fb, GLuint &name)
{
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    if (!version || atoi(version) < 3 || !lookUp("glGenFramebuffers", fb.gen) ||
        !lookUp("glBindFramebuffer", fb.bind) || !lookUp("glFramebufferTexture2D", fb.attach) ||
        !lookUp("glCheckFramebufferStatus", fb.status) || !lookUp("glBlitFramebuffer", fb.blit))
        return false;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, canvasSize, canvasSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    fb.gen(1, &name);
    fb.bind(framebufferTarget, name);
    fb.attach(framebufferTarget, colourAttachment0, GL_TEXTURE_2D, texture, 0);
    return fb.status(framebufferTarget) == framebufferComplete;
}

struct Floor {
    Framebuffers fb;
    GLuint canvas = 0;
    int width = canvasSize, height = canvasSize; // the window's, screen pixels

    void clear() { glClear(GL_COLOR_BUFFER_BIT); }
    void pixel(int x, int y, int r, int g, int b)
    {
        glColor3ub(static_cast<GLubyte>(r), static_cast<GLubyte>(g), static_cast<GLubyte>(b));
        glBegin(GL_POINTS);
        glVertex2i(x, y);
        glEnd();
    }
    void rect(int x1, int y1, int x2, int y2, int r, int g, int b)
    {
        glColor3ub(static_cast<GLubyte>(r), static_cast<GLubyte>(g), static_cast<GLubyte>(b));
        const float left = x1 - margin, right = x2 + margin;
        const float top = y1 - margin, bottom = y2 + margin;
        glBegin(GL_TRIANGLE_STRIP);
        glVertex2f(left, top);
        glVertex2f(right, top);
        glVertex2f(left, bottom);
        glVertex2f(right, bottom);
        glEnd();
    }
    void present()
    {
        fb.bind(drawFramebufferTarget, 0);
        fb.blit(0, 0, canvasSize, canvasSize, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        SDL_GL_SwapBuffers();
        fb.bind(drawFramebufferTarget, canvas);
    }
};

// Whether the commands up to ops[i] end where a full receive does.
std::vector<bool> turnEnds(const std::vector<Op> &ops)
{
    std::vector<bool> flushAfter(ops.size(), false);
    size_t bytes = 0, boundary = receiveBytes;
    char line[protocol::fillCommandSize];
    for (size_t i = 0; i < ops.size(); ++i) {
        bytes += commandText(ops[i], line) + 1;
        if (bytes > boundary && i > 0)
            flushAfter[i - 1] = true;
        while (bytes > boundary)
            boundary += receiveBytes;
    }
    flushAfter.back() = true;
    return flushAfter;
}

// Shows the picture again whenever the window is uncovered, until SIGTERM
// (a quit event).
void hold(Floor &floor)
{
    SDL_Event event;
    while (SDL_WaitEvent(&event) && event.type != SDL_QUIT)
        if (event.type == SDL_VIDEOEXPOSE)
            floor.present();
}

} // namespace

int main(int argc, char *argv[])
{
    const bool holding = argc > 1 && strcmp(argv[1], "--hold") == 0;
    if (holding) {
        --argc;
        ++argv;
    }
    int width = canvasSize, height = canvasSize;
    if (argc > 2 && strcmp(argv[1], "--window") == 0) {
        if (sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
            fprintf(stderr, "movra_floor: not a window size: %s\n", argv[2]);
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    // REPEAT, then WARM.
    int counts[2] = {1, 0};
    const std::vector<Op> ops =
        workloadArguments(argc, argv, "movra_floor",
                          "[--hold] [--window WIDTHxHEIGHT] WORKLOAD [REPEAT [WARM]]", 2, counts);
    const int repeat = counts[0], warm = counts[1];
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "movra_floor: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    // The server's window: double-buffered, 32-bit, OpenGL, default size.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (!SDL_SetVideoMode(width, height, 32, SDL_OPENGL)) {
        fprintf(stderr, "movra_floor: SDL_SetVideoMode: %s\n", SDL_GetError());
        SDL_Quit();
        return 3;
    }
    SDL_WM_SetCaption(title, title);
    Floor floor;
    floor.width = width;
    floor.height = height;
    if (!makeFramebuffer(floor.fb, floor.canvas)) {
        fprintf(stderr, "movra_floor: no OpenGL 3.0 framebuffer\n");
        SDL_Quit();
        return 3;
    }
    const std::vector<bool> flushAfter = turnEnds(ops);
    glViewport(0, 0, canvasSize, canvasSize);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Canvas pixel (x, y) is the unit square centred on (x, y); y points down.
    glOrtho(-0.5, canvasSize - 0.5, canvasSize - 0.5, -0.5, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    floor.clear();
    floor.present();
    glFinish();

    const long before = residentKB(getpid());
    const double start = monotonicSeconds();
    long first = 0;
    for (int i = 0; i < repeat; ++i) {
        for (size_t n = 0; n < ops.size(); ++n) {
            playOp(ops[n], floor);
            if (flushAfter[n])
                glFlush();
        }
        if (i == 0)
            first = residentKB(getpid());
        if (i + 1 == warm) {
            printf("warm\n");
            fflush(stdout);
        }
    }
    glFinish();
    const double seconds = monotonicSeconds() - start;
    printf("seconds %.6f before %ld first %ld after %ld\n", seconds, before, first,
           residentKB(getpid()));
    fflush(stdout);
    if (holding)
        hold(floor);
    SDL_Quit();
    return 0;
}
