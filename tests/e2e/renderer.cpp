// What OpenGL a program gets in this environment, so that CI's driver
// matrix (.ci/drivers.sh) can tell that each of its variations runs the
// driver it names: movra_renderer. Opens an X server of its own as the tests
// do (Xvfb, or what MOVRA_X_SERVER chooses) and on it a window as movra's,
// then prints
//   renderer: GL_RENDERER
//   version: GL_VERSION
//   threaded: yes|no
// "threaded" says whether Mesa's threaded front end runs: its worker thread
// is named gl0 (after the program's name, where that fits).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL/SDL.h>
#include <SDL/SDL_opengl.h>

#include "process.h"
#include "xserver.h"

namespace {

const int side = 64; // the window's width and height, screen pixels: any size shows the driver

const char *text(GLenum name)
{
    const GLubyte *value = glGetString(name);
    return value ? reinterpret_cast<const char *>(value) : "(none)";
}

} // namespace

int main(int, char *[])
{
    Xvfb server;
    std::string error;
    if (!startXvfb(server, error)) {
        fprintf(stderr, "movra_renderer: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", server.display.c_str(), 1);
    int status = 0;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "movra_renderer: SDL_Init: %s\n", SDL_GetError());
        status = 1;
    } else {
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        if (!SDL_SetVideoMode(side, side, 32, SDL_OPENGL)) {
            fprintf(stderr, "movra_renderer: SDL_SetVideoMode: %s\n", SDL_GetError());
            status = 1;
        } else {
            // Some work for the threaded front end's worker to take.
            glClear(GL_COLOR_BUFFER_BIT);
            SDL_GL_SwapBuffers();
            printf("renderer: %s\nversion: %s\nthreaded: %s\n", text(GL_RENDERER), text(GL_VERSION),
                   hasThreadNamed(getpid(), "gl0") ? "yes" : "no");
        }
        SDL_Quit();
    }
    stopXvfb(server);
    return status;
}
