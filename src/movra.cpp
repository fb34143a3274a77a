// movra: a display server. One window shows a 512 x 512 canvas; one client at
// a time on TCP port 3124 draws on it with lines of text. The client gets no
// reply: the program speaks through the window, report lines on standard
// output and its exit status (README.md, Exit statuses).
//
// This file is main: it starts SDL, SDL_net, the listener and the window, owns
// the program's state, and runs the loop, which drains the window's events
// here and hands the state to the window watch (window_watch.h), the reports
// (reports.h) and the connection turn (connection.h); then it shuts down. It
// parses no command and makes no OpenGL or Xlib call. The loop's design:
// docs/design.md, One pass of the loop.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <SDL/SDL.h>
#include <SDL/SDL_net.h>

#include "canvas.h"
#include "connection.h"
#include "reports.h"
#include "socket_options.h"
#include "protocol.h"
#include "startup.h"
#include "window_watch.h"

using protocol::port;                  // TCP port of the listener, on every interface
const int resX = protocol::canvasSize; // default display width, screen pixels
const int resY = protocol::canvasSize; // default display height, screen pixels
static const char *const title = protocol::windowTitle;
// The longest rest where the loop cannot wait for what brings it work (no X
// connection to wait on, a socket the kernel did not show), ms: events and
// connections are still seen within it.
const int restStep = 10;
// The longest rest while the renderer is still drawing, ms: the events its
// threads take in meanwhile are seen within it (docs/lifecycle.md, At rest).
const int drawingStep = 2;
// The largest width or height of an X window, screen pixels (why:
// docs/lifecycle.md, Window sizes).
const int largestWindowSide = 32767;
// The text of --help, for printf with the default width and height, the
// port, and the default side.
static const char usage[] =
    "Usage: movra [WIDTH HEIGHT]\n"
    "       movra --help | -h | --version\n"
    "\n"
    "Opens a window of WIDTH x HEIGHT screen pixels (%i x %i without them) showing a\n"
    "canvas of 512 x 512 pixels, listens on TCP port %i, and draws what one client at\n"
    "a time sends as lines of text: C (clear), F (show), P x y r g b (a pixel),\n"
    "R x1 y1 x2 y2 r g b (a rectangle).\n"
    "\n"
    "WIDTH and HEIGHT are read only as a pair, each in decimal, octal (a leading 0)\n"
    "or hexadecimal (a leading 0x). 0 takes the screen's size. One that is not a\n"
    "number keeps the default, %i; a negative one, or one above 32767, ends the\n"
    "program with status 3. A single argument other than these options is ignored.\n"
    "\n"
    "Exit status: 0 after Escape, the close button, SIGINT or SIGTERM; 1 when the\n"
    "video cannot start (no display, or only a driver that shows no window) or the\n"
    "display or the window goes away; 2 when networking fails (the port is held);\n"
    "3 when the window cannot be created; 4 when standard output's reader has gone.\n"
    "\n"
    "More in man movra (in the source tree: man -l man/movra.1) and in README.md\n"
    "(installed as a Debian package, in /usr/share/doc/movra/).\n";
// What to do where SDL would start a driver that shows no window; the end of
// a one-line report.
static const char chooseDriver[] =
    "set DISPLAY to use an X display (a headless machine has none: start Xvfb, or run ./run.sh "
    "from movra's source tree, which starts one), or SDL_VIDEODRIVER to choose a driver on "
    "purpose";

// Opens /dev/null on each of standard input, output and error that is closed,
// so that no later descriptor (the X connection, a socket) takes its number and
// gets the reports. Call before anything opens a descriptor.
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

// The shutdown every end of the program has: SDL_net, then SDL. Either may
// not have started; shutting it down then does nothing.
static void shutDown()
{
    SDLNet_Quit();
    SDL_Quit();
}

// Ends the program with status after the report (printf's format and
// arguments) and the shutdown.
[[noreturn]] static void die(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

static void die(int status, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    shutDown();
    exit(status);
}

// Starts SDL's video, SDL_net, the listener and a window of width x height,
// in that order (why: docs/design.md), then the watch and a black canvas;
// returns the listener. A failure reports and ends the process with its status.
static TCPsocket startUp(int width, int height, WindowWatch &watch, Reports &reports,
                         CanvasHandle &canvas)
{
    char driver[64];
    const VideoStart video = startVideo(driver, sizeof driver);
    const char *const videoFailed = "Unable to initialize SDL Graphics subsystem.\n";
    if (video == VideoStart::failed)
        die(1, "%sSDL_Init: %s\n", videoFailed, SDL_GetError());
    if (video == VideoStart::noWindow)
        die(1, "%sSDL_Init: the %s video driver shows no window; %s\n", videoFailed, driver,
            chooseDriver);
    if (video == VideoStart::endsTrial)
        die(1,
            "%sSDL_Init: the video driver SDL picks shows no window: trying it ended a child "
            "process with %s; %s\n",
            videoFailed, driver, chooseDriver);
    if (SDLNet_Init() == -1)
        die(2, "SDLNet_Init Failure: %s\n", SDL_GetError());
    IPaddress address;
    if (SDLNet_ResolveHost(&address, nullptr, port) == -1)
        die(2, "SDLNet_ResolveHost Failure: %s\n", SDL_GetError());
    TCPsocket listener = SDLNet_TCP_Open(&address);
    if (!listener)
        die(2, "SDLNet_TCP_Open Failure: %s\n", SDL_GetError());
    widenBacklog(port);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Xlib would wrap a larger size into 16 bits, or end the program on the
    // server's refusal; SDL is not asked.
    if (width > largestWindowSide || height > largestWindowSide)
        die(3, "Unable to create desired screen: %i x %i is larger than a window can be, %i x %i\n",
            width, height, largestWindowSide, largestWindowSide);
    if (!SDL_SetVideoMode(width, height, 32, SDL_OPENGL))
        die(3, "Unable to create desired screen: %s\n", SDL_GetError());
    watchWindow(watch, reports);
    SDL_WM_SetCaption(title, title);
    // The window made, which for a size of 0 is the screen's.
    const SDL_Surface *window = SDL_GetVideoSurface();
    canvas = setUpCanvas(window->w, window->h);
    clearCanvas(*canvas);
    presentCanvas(*canvas);
    return listener;
}

// Takes every window event that has come: a key press sets running, false for
// Escape and true for any other key (the last press wins); the close button
// clears it and presents the canvas, as an expose presents it.
static void drainEvents(bool &running, Canvas &canvas)
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_KEYDOWN:
            running = event.key.keysym.sym != SDLK_ESCAPE;
            break;
        case SDL_QUIT:
            running = false;
            presentCanvas(canvas);
            break;
        case SDL_VIDEOEXPOSE:
            presentCanvas(canvas);
            break;
        default:
            break;
        }
    }
}

// drainEvents, then, where it cleared running and the window is watched, a
// round trip on SDL's connection and a second drain: a key pressed after Escape
// or the close button in the same burst keeps it running (docs/lifecycle.md).
static void handleEvents(bool &running, WindowWatch &watch, Canvas &canvas)
{
    drainEvents(running, canvas);
    if (!running && syncWindowEvents(watch))
        drainEvents(running, canvas);
}

// Whether events are in that no wait would show: in SDL's queue, or taken
// in from the X connections already (by SDL, Xlib, XCB, or the renderer's
// threads on SDL's connection).
static bool eventsAlreadyIn(WindowWatch &watch)
{
    SDL_Event event;
    return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_ALLEVENTS) > 0 || eventsTakenIn(watch);
}

// What the rest waits on: standard output for room while reports wait, else
// the channel's socket; then SDL's and the watch's X connections.
struct RestSet {
    pollfd ready[3];
    int count = 0;
    bool channel = false; // the reports' or the channel's descriptor is among them
    int xCount = 0;       // X connections among them
};

static RestSet restSet(const WindowWatch &watch, const Connection &connection,
                       const Reports &reports)
{
    RestSet set;
    if (reportsWait(reports))
        set.ready[set.count++] = {reports.fd, POLLOUT, 0};
    else if (channelDescriptor(connection) >= 0)
        set.ready[set.count++] = {channelDescriptor(connection), POLLIN, 0};
    set.channel = set.count > 0;
    int x[2];
    set.xCount = watchDescriptors(watch, x);
    for (int i = 0; i < set.xCount; ++i)
        set.ready[set.count++] = {x[i], POLLIN, 0};
    return set;
}

// How long the rest may last, ms (-1: no limit): drawingStep while the
// renderer draws, since its threads may take events in on SDL's connection,
// which no wait would show; no limit where every source of work is in the
// set; else restStep.
static int restLimit(bool drawing, const RestSet &set)
{
    if (drawing)
        return drawingStep;
    return set.channel && set.xCount > 0 ? -1 : restStep;
}

// The pass's one wait, until SDL's or the watch's X connection, the channel's
// socket (room on standard output, while reports wait) or an ending signal
// brings work; none where events are in. A present whose swap waits shows
// before it.
static void rest(WindowWatch &watch, const Connection &connection, const Reports &reports,
                 Canvas &canvas)
{
    settleCanvas(canvas);
    const bool drawing = canvasDrawing(canvas);
    if (eventsAlreadyIn(watch))
        return;
    RestSet set = restSet(watch, connection, reports);
    waitUnlessEnding(set.ready, set.count, restLimit(drawing, set));
}

int main(int argc, char *argv[])
{
    fillStandardDescriptors();
    // What is printed through stdio (the size, a failure's report) goes out
    // line by line, as it happens, even into a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const Request request = readRequest(argc, argv);
    if (request != Request::run) {
        if (request == Request::usage)
            printf(usage, resX, resY, port, resX);
        else
            printf("movra %s\n", MOVRA_VERSION);
        return 0;
    }
    catchEndingSignals();

    int width = resX, height = resY;
    readDisplaySize(argc, argv, width, height);
    Reports reports;
    WindowWatch watch;
    CanvasHandle canvas;
    TCPsocket listener = startUp(width, height, watch, reports, canvas);

    // Each pass: 1. sendReports writes the reports that wait, as far as
    // standard output takes them; 2. handleEvents drains the window's events;
    // 3. checkWindow ends the program if the window is gone, so that no
    // client is served without one; 4. connectionTurn gives the channel its
    // turn, which never waits for the network; 5. where the turn found
    // nothing to do, rest waits until something can bring work. The flag,
    // and a request to end by signal, are tested before a pass; events that
    // end the program end the pass too, since a turn may wait for the
    // renderer. A connection accepted is reported only once the watch has
    // made sure the window is there.
    Connection connection;
    connection.listenerFd = listenerDescriptor(port);
    connection.acceptCheck = [](void *context) {
        confirmWindow(*static_cast<WindowWatch *>(context));
    };
    connection.acceptContext = &watch;
    bool running = true;
    while (running && !endingRequested() && !readerGone(reports)) {
        sendReports(reports);
        handleEvents(running, watch, *canvas);
        if (!running)
            break;
        checkWindow(watch);
        if (!connectionTurn(listener, connection, *canvas, reports))
            rest(watch, connection, reports, *canvas);
    }

    // The listener's socket set is freed; the listener and a client are left
    // to the end of the process. What standard output does not take at once
    // is dropped: the end was asked for.
    releaseChannel(connection);
    // The close button's present shows before the window goes.
    settleCanvas(*canvas);
    sendReports(reports);
    shutDown();
    endWatch(watch);
    return readerGone(reports) ? readerGoneStatus : 0;
}
