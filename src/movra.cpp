// movra: a display server. One window shows a 512 x 512 canvas; one client at
// a time on TCP port 3124 draws on it with lines of text. The client gets no
// reply: the program speaks through the window, report lines on standard
// output and its exit status (0 after Escape or the close button; 1 when
// SDL's video cannot start, 2 for networking failures, 3 when the window
// cannot be created).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <SDL/SDL.h>
#include <SDL/SDL_net.h>

#include "canvas.h"
#include "connection.h"
#include "socket_options.h"
#include "protocol.h"
#include "startup.h"

using protocol::port;                  // TCP port of the listener, on every interface
const int resX = protocol::canvasSize; // default display width, screen pixels
const int resY = protocol::canvasSize; // default display height, screen pixels
static const char *const title = protocol::windowTitle;
// The largest width or height of a window, screen pixels: X carries a
// window's coordinates as signed 16-bit numbers and its size in 16 bits, so
// a larger size wraps around.
const int largestWindowSide = 32767;
// What to do where SDL would start a driver that shows no window.
static const char chooseDriver[] =
    "set DISPLAY to use an X display, or SDL_VIDEODRIVER to choose a driver on purpose";

// Opens /dev/null on each of standard input, output and error that is
// closed. Otherwise the X connection, or the listener, would take the lowest
// free descriptor, and reports would be written into the X protocol stream.
// Runs before anything opens a descriptor.
static void fillStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        // open returns the lowest free descriptor, which is fd itself: those
        // below it are open at this point.
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != -1 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// Brings up video, networking, the listener and the window, in that order,
// so a port already held ends the program before a window opens. A failure
// reports and ends the process with its status.
static TCPsocket startUp(int width, int height)
{
    char driver[64];
    const VideoStart video = startVideo(driver, sizeof driver);
    if (video != VideoStart::started) {
        printf("Unable to initialize SDL Graphics subsystem.\n");
        if (video == VideoStart::failed)
            printf("SDL_Init: %s\n", SDL_GetError());
        else if (video == VideoStart::noWindow)
            printf("SDL_Init: the %s video driver shows no window; %s\n", driver, chooseDriver);
        else
            printf("SDL_Init: the video driver SDL picks shows no window: trying it ended a "
                   "child process with %s; %s\n",
                   driver, chooseDriver);
        exit(1);
    }
    if (SDLNet_Init() == -1) {
        printf("SDLNet_Init Failure: %s\n", SDL_GetError());
        SDL_Quit();
        exit(2);
    }
    IPaddress address;
    if (SDLNet_ResolveHost(&address, nullptr, port) == -1) {
        printf("SDLNet_ResolveHost Failure: %s\n", SDL_GetError());
        exit(2);
    }
    TCPsocket listener = SDLNet_TCP_Open(&address);
    if (!listener) {
        printf("SDLNet_TCP_Open Failure: %s\n", SDL_GetError());
        exit(2);
    }
    widenBacklog(port);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Xlib would wrap a larger size into 16 bits, or end the program on the
    // server's refusal; SDL is not asked.
    const bool possible = width <= largestWindowSide && height <= largestWindowSide;
    if (!possible || !SDL_SetVideoMode(width, height, 32, SDL_OPENGL)) {
        if (possible)
            printf("Unable to create desired screen: %s\n", SDL_GetError());
        else
            printf("Unable to create desired screen: %i x %i is larger than a window can be, "
                   "%i x %i\n",
                   width, height, largestWindowSide, largestWindowSide);
        SDLNet_Quit();
        SDL_Quit();
        exit(3);
    }
    SDL_WM_SetCaption(title, title);
    // The window made, which for a size of 0 is the screen's.
    const SDL_Surface *window = SDL_GetVideoSurface();
    setUpCanvas(window->w, window->h);
    clearCanvas();
    presentCanvas();
    return listener;
}

// Drains the window's events. Every key press sets running: false for
// Escape, true for any other key, so a later press in the same drain wins.
static void handleEvents(bool &running)
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_KEYDOWN:
            running = event.key.keysym.sym != SDLK_ESCAPE;
            break;
        case SDL_QUIT:
            running = false;
            presentCanvas();
            break;
        case SDL_VIDEOEXPOSE:
            presentCanvas();
            break;
        default:
            break;
        }
    }
}

int main(int argc, char *argv[])
{
    fillStandardDescriptors();
    // Reports go to supervisors and logs as they happen, not at exit.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    catchEndingSignals();

    int width = resX, height = resY;
    readDisplaySize(argc, argv, width, height);
    TCPsocket listener = startUp(width, height);

    // Each pass: 1. drain the window's events; 2. give the channel its turn,
    // which waits at most 100 ms for a connected client and 10 ms for a
    // connection while nobody is connected. The flag, and a request to end
    // by signal, are tested before a pass; events that end the program end
    // the pass too, since a turn may wait for the renderer.
    Connection connection;
    bool running = true;
    while (running && !endingRequested()) {
        handleEvents(running);
        if (running)
            connectionTurn(listener, connection);
    }

    // The listener's watch goes; the listener, a client and SDL_net are left
    // to the end of the process.
    releaseChannel(connection);
    SDL_Quit();
    return 0;
}
