// Start-up before the window (startup.h): the command line read; the
// handlers that turn SIGINT and SIGTERM into a request to end, and the wait
// they end; SIGPIPE ignored; SDL's video driver tried in a child process
// before SDL starts here. No window, no socket. How and why:
// docs/lifecycle.md, No window, no server, Ending on SIGINT and SIGTERM, and
// A reader who goes.
#include "startup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL/SDL.h>

#include "protocol.h"
#include "reports.h"

// How long the loop has to end the program after SIGINT or SIGTERM before the
// timer ends it, ms: half the second promised, which leaves the end by the
// timer room on a loaded machine.
static const int endingGrace = 500;

// SDL's video without SDL's parachute, so that SIGSEGV, SIGQUIT and the like
// take their default action (why: docs/lifecycle.md, Ending on SIGINT and
// SIGTERM).
static const Uint32 videoFlags = SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE;

// The signals that ask the program to end.
static const int endingSignals[] = {SIGINT, SIGTERM};

static const char driverVariable[] = "SDL_VIDEODRIVER";

// Drivers that show no window anyone can see, by the names SDL gives them
// (it compares them without regard to case). aalib and caca draw on the
// terminal instead; the others draw nowhere.
static const char *const windowlessDrivers[] = {"offscreen", "dummy", "evdev", "aalib", "caca"};

Request readRequest(int argc, char *argv[])
{
    if (argc != 2)
        return Request::run;
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)
        return Request::usage;
    return strcmp(argv[1], "--version") == 0 ? Request::version : Request::run;
}

void readDisplaySize(int argc, char *argv[], int &width, int &height)
{
    if (argc != 3)
        return;
    sscanf(argv[1], "%i", &width);
    sscanf(argv[2], "%i", &height);
    // Nothing has started yet, so the end is exit's.
    if (printf("%s %i x %i\n", protocol::displaySize, width, height) < 0 && errno == EPIPE) {
        fprintf(stderr, "%s\n", readerGoneLine);
        exit(readerGoneStatus);
    }
}

// SIGALRM, at the grace period's end, where the loop has not got to the
// request (blocked, on a stopped X server say): ends the process with status 0.
static void endNow(int) { _exit(0); }

// At exit, after the handlers registered since start-up (the libraries'
// among them, which may wait on the X server): what is left, the sanitizers'
// leak check among it, waits on nothing and is not to be cut.
static void endGrace()
{
    const itimerval none = {};
    setitimer(ITIMER_REAL, &none, nullptr);
}

// SIGINT or SIGTERM: arms the grace timer, which is the request endingRequested
// reads, and gives both signals their default action back; on another thread,
// passes the signal on to the main thread (why: docs/lifecycle.md).
static void requestEnding(int signal)
{
    if (gettid() != getpid()) {
        tgkill(getpid(), getpid(), signal);
        return;
    }
    for (int ending : endingSignals) {
        struct sigaction current;
        if (sigaction(ending, nullptr, &current) == 0 && current.sa_handler == requestEnding) {
            current.sa_handler = SIG_DFL;
            sigaction(ending, &current, nullptr);
        }
    }
    itimerval grace = {};
    grace.it_value.tv_sec = endingGrace / 1000;
    grace.it_value.tv_usec = endingGrace % 1000 * 1000;
    setitimer(ITIMER_REAL, &grace, nullptr);
}

void catchEndingSignals()
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    // Interrupted calls go on: the loop finds the request after its wait.
    action.sa_flags = SA_RESTART;
    action.sa_handler = endNow;
    sigaction(SIGALRM, &action, nullptr);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    atexit(endGrace);

    action.sa_flags = SA_RESTART;
    action.sa_handler = requestEnding;
    for (int ending : endingSignals) {
        struct sigaction current;
        if (sigaction(ending, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            sigaction(ending, &action, nullptr);
    }

    // Ignored on purpose, not left to SDL_net, which ignores it only from
    // SDLNet_Init on: a report then fails with EPIPE at any time, and the
    // program ends by its own shutdown (docs/lifecycle.md, A reader who goes).
    action.sa_flags = 0;
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

bool endingRequested()
{
    itimerval left;
    return getitimer(ITIMER_REAL, &left) == 0 &&
           (left.it_value.tv_sec != 0 || left.it_value.tv_usec != 0);
}

void waitUnlessEnding(pollfd *fds, int count, int timeoutMs)
{
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int signal : endingSignals)
        sigaddset(&ending, signal);
    // Held back from the look at the request to the wait, which lets them
    // through again: one that comes in between ends the wait at once.
    sigprocmask(SIG_BLOCK, &ending, &before);
    if (!endingRequested()) {
        sigset_t during = before;
        for (int signal : endingSignals)
            sigdelset(&during, signal);
        const timespec limit = {timeoutMs / 1000, timeoutMs % 1000 * 1000000L};
        ppoll(fds, static_cast<nfds_t>(count), timeoutMs < 0 ? nullptr : &limit, &during);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Whether driver, as SDL names it, is one of windowlessDrivers.
static bool showsNoWindow(const char *driver)
{
    for (const char *name : windowlessDrivers)
        if (strcasecmp(driver, name) == 0)
            return true;
    return false;
}

// Writes into out (outSize bytes) the video driver SDL starts when none is
// named, tried in a child with no terminal; "" where it starts none or there is
// no child. Returns the child's wait status where SDL_Init ended it, else 0.
static int findDriver(char *out, size_t outSize)
{
    out[0] = '\0';
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return 0;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // Ends with the program, which may end first: a stopped X server
        // holds SDL_Init.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        setsid();
        const int none = open("/dev/null", O_RDWR);
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
            dup2(none, fd);
        char name[64] = "";
        if (SDL_Init(videoFlags) == 0)
            SDL_VideoDriverName(name, sizeof name);
        const ssize_t written = write(ends[1], name, strlen(name));
        // Without SDL_Quit or exit handlers: nothing the child holds
        // outlives it, and a terminal driver's farewell would go nowhere.
        // The pipe tells the parent that SDL_Init returned.
        _exit(written < 0 ? 1 : 0);
    }
    close(ends[1]);
    int ended = 0;
    if (child > 0) {
        size_t length = 0;
        while (length + 1 < outSize) {
            const ssize_t n = read(ends[0], out + length, outSize - 1 - length);
            if (n > 0)
                length += static_cast<size_t>(n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        out[length] = '\0';
        int status = 0;
        while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
        }
        if (length == 0 && status != 0)
            ended = status;
    }
    close(ends[0]);
    return ended;
}

VideoStart startVideo(char *driver, size_t driverSize)
{
    driver[0] = '\0';
    if (getenv(driverVariable))
        return SDL_Init(videoFlags) == 0 ? VideoStart::started : VideoStart::failed;
    const int trialEnded = findDriver(driver, driverSize);
    if (trialEnded != 0) {
        // It would end this process too, after taking over the terminal.
        snprintf(driver, driverSize, WIFEXITED(trialEnded) ? "status %d" : "signal %d",
                 WIFEXITED(trialEnded) ? WEXITSTATUS(trialEnded) : WTERMSIG(trialEnded));
        return VideoStart::endsTrial;
    }
    if (showsNoWindow(driver))
        return VideoStart::noWindow;
    // The driver found is the one started, even should its display go
    // meanwhile; SDL 1.2 takes a name only from the environment.
    const bool named = driver[0] != '\0';
    if (named)
        setenv(driverVariable, driver, 1);
    const int result = SDL_Init(videoFlags);
    if (named)
        unsetenv(driverVariable);
    if (result != 0)
        return VideoStart::failed;
    // Where no driver was found beforehand, SDL's pick is checked after the
    // fact.
    if (!named && SDL_VideoDriverName(driver, static_cast<int>(driverSize)) &&
        showsNoWindow(driver)) {
        SDL_Quit();
        return VideoStart::noWindow;
    }
    return VideoStart::started;
}
