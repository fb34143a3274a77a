// The server as the end-to-end benchmarks run it on their stage: started,
// with the benchmark's client connected, timed to its report of the closed
// connection, its main thread's schedule read from the kernel and its
// window read back against the picture model. A failure ends the program
// with status 1, its name and the reason on standard error. Times in
// milliseconds.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "picture_model.h"
#include "process.h"
#include "protocol.h"
#include "workload.h"
#include "xserver.h"

// Server start-up and its window, at most.
const int startTimeoutMs = 20000;

// Prints "PROGRAM: what" on standard error and ends the program with status 1.
[[noreturn]] void benchFail(const std::string &what);

// A window size, screen pixels.
struct Window {
    int width, height;
    bool isDefault() const
    {
        return width == protocol::canvasSize && height == protocol::canvasSize;
    }
    std::string text() const { return std::to_string(width) + "x" + std::to_string(height); }
};
const Window defaultWindow = {protocol::canvasSize, protocol::canvasSize};

// Nanoseconds the thread has spent on a CPU and waiting for one, from the
// kernel's schedstat.
struct Schedule {
    double running = 0, waiting = 0;
};
Schedule scheduleOf(pid_t pid);

// The main thread's share of `seconds` spent neither running nor waiting to
// run (off the CPU), and its share spent waiting to run (waiting for a
// core), between two schedules.
struct OffCpu {
    double off, waiting;
};
OffCpu offCpuShare(const Schedule &before, const Schedule &after, double seconds);

// Starts command[0] with the rest as its arguments and env over this
// process's environment (startProgram's), its reports on a pipe.
Server startBenchProgram(const std::vector<std::string> &command,
                         const std::vector<std::string> &env);

XWindowId windowTitled(_XDisplay *display, const char *title);

// What a window of this size shows after ops, by the picture model.
Image expectedImage(const std::vector<Op> &ops, const Window &window);

// Compares the window with the expected picture; returns the number of
// pixels that differ, the first few described on standard error.
size_t checkWindow(_XDisplay *display, const char *title, const Image &want);

// The server, started and with the benchmark's client connected to it.
struct Session {
    Server server;
    int client = -1;
};

// Starts the server by command (its path, or a program that runs it in its
// own process, as taskset does) with the window's size as its arguments
// where it is not the default, connects, and returns once it has accepted.
Session startSession(const std::vector<std::string> &command, const std::vector<std::string> &env,
                     const Window &window = defaultWindow);

// Waits for the report of the closed connection; any other report fails the
// benchmark. Returns the time it was read.
double awaitClosed(Server &server, int timeoutMs);
