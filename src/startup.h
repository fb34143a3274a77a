// What start-up does before the window exists: the window size from the
// command line, the signals that end the program (and the main loop's wait,
// which they end), and SDL's video driver.
#pragma once

#include <poll.h>

#include <cstddef>

enum class Request {
    run,
    usage,   // the single argument --help or -h
    version, // the single argument --version
};

// What the command line asks for. Only a single argument can ask for
// anything but a run: two are always the window's size.
Request readRequest(int argc, char *argv[]);

// Reads the window's width and height from the command line: exactly two
// arguments, each as "%i" reads it (decimal, 0 octal, 0x hexadecimal), and
// reports the result. An argument that does not scan leaves its value as it
// was; values are not checked here. Any other count is ignored, silently.
void readDisplaySize(int argc, char *argv[], int &width, int &height);

// Makes SIGINT and SIGTERM end the program with status 0 within a second,
// whatever it is blocked on, and a second one of them end it at once. A
// signal that is ignored at start stays ignored. Call before SDL starts, so
// that SDL leaves these in place of its own.
void catchEndingSignals();

// True once SIGINT or SIGTERM has asked the program to end.
bool endingRequested();

// Waits until one of the count descriptors in fds is ready, timeoutMs pass
// (-1: no limit), or SIGINT or SIGTERM asks the program to end; returns at
// once where that has been asked already. The signals are held back only
// from that look to the wait, so they stay deliverable everywhere else.
void waitUnlessEnding(pollfd *fds, int count, int timeoutMs);

enum class VideoStart {
    started,
    failed,    // SDL_Init failed; SDL_GetError() says why
    noWindow,  // the driver SDL would use shows no window; its name is in driver
    endsTrial, // SDL_Init ended the child that tried it; how ("status 1") is in driver
};

// Starts SDL's video subsystem. A driver named in SDL_VIDEODRIVER is used as
// it is. Otherwise the driver SDL picks is first found in a child process,
// and one that shows no window anyone can see (SDL 2's offscreen, dummy and
// evdev, SDL 1.2's dummy, aalib and caca) is never started here: a driver
// that draws on the terminal would take it over. Nor is SDL started here
// where starting it ended the child.
VideoStart startVideo(char *driver, size_t driverSize);
