// What start-up does before the window exists: the request and the window
// size from the command line, the signals that end the program (and the main
// loop's wait, which they end), and SDL's video, started only with a driver
// that shows a window. The window, SDL_net and the canvas's set-up are
// movra.cpp's. How and why: docs/lifecycle.md.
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

// Where there are exactly two arguments, reads width and height as "%i" does
// (decimal, 0 octal, 0x hex; one that does not scan keeps its value) and
// reports them, unchecked; with any other count, leaves both as they are.
// Where standard output's reader has gone, ends the program as the reports
// do (readerGoneStatus, reports.h).
void readDisplaySize(int argc, char *argv[], int &width, int &height);

// Makes SIGINT and SIGTERM end the program with status 0 within a second,
// whatever it is blocked on, and a second one at once; one ignored at start
// stays ignored. Ignores SIGPIPE, so that a report to a reader who has gone
// fails with EPIPE, on which the program ends itself. Call before SDL
// starts, so that SDL leaves them alone.
void catchEndingSignals();

// True once SIGINT or SIGTERM has asked the program to end.
bool endingRequested();

// Waits until one of the count descriptors in fds is ready, timeoutMs pass
// (-1: no limit) or SIGINT or SIGTERM asks the program to end; at once where
// that was asked already. The signals are held back only from that look to it.
void waitUnlessEnding(pollfd *fds, int count, int timeoutMs);

enum class VideoStart {
    started,
    failed,    // SDL_Init failed; SDL_GetError() says why
    noWindow,  // the driver SDL would use shows no window; its name is in driver
    endsTrial, // SDL_Init ended the child that tried it; how ("status 1") is in driver
};

// Starts SDL's video with the driver SDL_VIDEODRIVER names, or else with SDL's
// pick, found first in a child process and not started where it shows no window
// or ended the child. driver gets the pick's name, or how the child ended.
VideoStart startVideo(char *driver, size_t driverSize);
