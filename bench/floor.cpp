// The rendering floor: the canvas calls a workload makes on the server, made
// directly in the same kind of window, with no network and no parsing.
//   movra_floor [--back-buffer] WORKLOAD [REPEAT [WARM]]
// The canvas is kept as the server keeps it, in a framebuffer where OpenGL
// has one; --back-buffer draws straight into the window's back buffer, as
// movra did before, for comparison.
// Prints "seconds S before B first F after A": S from the first call to the
// end of the GPU's work after the last present; B, F and A the resident
// memory, kB, before the first call, after the first repetition and at the
// end, to show what the GL driver itself holds. With WARM, a line "warm"
// comes first, once WARM repetitions are done, so that the harness can
// sample the resident memory from there on as it samples the server's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL/SDL.h>
#include <SDL/SDL_opengl.h>

#include <unistd.h>

#include "canvas.h"
#include "connection.h"
#include "process.h"
#include "protocol.h"
#include "workload.h"

static const char title[] = "movra floor";
static const int windowSize = protocol::canvasSize; // the server's default window, screen pixels

int main(int argc, char *argv[])
{
    CanvasTarget target = CanvasTarget::framebuffer;
    if (argc > 1 && strcmp(argv[1], "--back-buffer") == 0) {
        target = CanvasTarget::backBuffer;
        --argc;
        ++argv;
    }
    // REPEAT, then WARM.
    int counts[2] = {1, 0};
    const std::vector<Op> ops = workloadArguments(
        argc, argv, "movra_floor", "[--back-buffer] WORKLOAD [REPEAT [WARM]]", 2, counts);
    const int repeat = counts[0], warm = counts[1];
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "movra_floor: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    // The server's window: double-buffered, 32-bit, OpenGL, default size.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (!SDL_SetVideoMode(windowSize, windowSize, 32, SDL_OPENGL)) {
        fprintf(stderr, "movra_floor: SDL_SetVideoMode: %s\n", SDL_GetError());
        SDL_Quit();
        return 3;
    }
    // The server flushes at the end of each connection turn, and a turn
    // ends at the latest where the bytes of one receive run out: flush after
    // the last command that a full read-ahead completes.
    std::vector<bool> flushAfter(ops.size(), false);
    size_t bytes = 0, boundary = readAheadSize;
    for (size_t i = 0; i < ops.size(); ++i) {
        bytes += workloadText({ops[i]}).size();
        if (bytes > boundary && i > 0)
            flushAfter[i - 1] = true;
        while (bytes > boundary)
            boundary += readAheadSize;
    }
    flushAfter.back() = true;
    SDL_WM_SetCaption(title, title);
    setUpCanvas(windowSize, windowSize, target);
    clearCanvas();
    presentCanvas();
    glFinish();

    const long before = residentKB(getpid());
    const double start = monotonicSeconds();
    long first = 0;
    for (int i = 0; i < repeat; ++i) {
        for (size_t n = 0; n < ops.size(); ++n) {
            const Op &op = ops[n];
            switch (op.kind) {
            case 'C':
                clearCanvas();
                break;
            case 'F':
                presentCanvas();
                break;
            case 'P':
                drawRect(op.x1, op.y1, op.x1, op.y1, op.r, op.g, op.b);
                break;
            case 'R':
                drawRect(op.x1, op.y1, op.x2, op.y2, op.r, op.g, op.b);
                break;
            }
            if (flushAfter[n])
                flushCanvas();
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
    SDL_Quit();
    return 0;
}
