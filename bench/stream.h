// The stream benchmark's parts (stream.cpp runs them): the stream of frames,
// the server run over it on its cores, quiet or beside busy loops, and the
// yardsticks that receive the same bytes on the same cores.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "cores.h"
#include "picture_model.h"
#include "session.h"

// One stream takes at most this long, even on a slow, busy machine.
const int streamTimeoutMs = 600000;

// frame's pixels in its shuffled order, each frame with its F, frame's
// colours and their inverse by turns: the last frame differs from the one
// before it at every pixel, so the picture shows that the stream was drawn
// to its end.
struct Stream {
    int frames = 0;
    std::string texts[2]; // frame's colours, and their inverse
    size_t bytes = 0;
    long lineEnds = 0;
    long pixelCommands = 0;
    Image want; // what the window shows at the end
};
Stream makeStream(int frames);

// Sends the stream's frames in turn over fd; false when the peer has gone.
bool sendStream(int fd, const Stream &stream);

// A server binary and the name it is reported under.
struct Program {
    std::string name, path;
};

// One of the server's threads over a run, or those of one name together:
// its name ("main" for the main thread), how often it went to sleep and was
// woken (its voluntary switches), its CPU time, ns, and the cores it may run
// on.
struct ThreadUse {
    std::string name;
    long wakes = 0;
    double cpuNs = 0;
    std::string cores;
};

// What a run of the server over the stream gives: seconds from the first
// byte sent to the report of the closed connection, the main thread's share
// of them off the CPU and waiting for a core, the CPU time of all its
// threads over them (ns), what each thread did meanwhile, and the window's
// pixels that differed from the picture.
struct ServerRun {
    double seconds = 0;
    OffCpu offCpu{};
    double cpuNs = 0;
    std::vector<ThreadUse> threads;
    size_t wrongPixels = 0;
};

// How a run is set up: its load, the environment entries the server gets,
// and what is done once the server has accepted, before the first byte, and
// once it has reported the closed connection (a profiler started and
// stopped, say), given the server's process id.
struct RunSetUp {
    bool busy = false;
    std::vector<std::string> env;
    std::function<void(pid_t)> started, ended;
};

// Starts the server on the server's cores, under busy loops on them when the
// set-up asks (started before the server, stopped after its report), streams
// from this thread's cores and checks the window. The server is left
// running, and its Server returned in server, for the caller to end.
ServerRun runServer(const Program &program, const Stream &stream, const Cores &cores,
                    const RunSetUp &setUp, _XDisplay *display, Server &server);

// Seconds from the first byte sent to the end of the stream at a receiver on
// the server's cores that takes the bytes as the server does (at most
// receiveBytes at a time, into one buffer) and, with findLineEnds, finds
// every line end with memchr. Fails unless it saw every byte (and line end).
double timeYardstick(bool findLineEnds, const Stream &stream, const Cores &cores, bool busy);

// The CPU time all threads of process pid have had so far, ns, from the
// kernel's schedstat of each.
double processRunningNs(pid_t pid);

// The profile by owner (stream_profile.cpp): perf record of each program over
// the stream, quiet and busy, runs times each; and the X requests that wait
// for a reply per present, by caller (stream_round_trips.cpp), over one
// stream each. Each returns the benchmark's exit status.
int profileStream(const std::vector<Program> &programs, const Stream &stream, const Cores &cores,
                  int runs, _XDisplay *display);
int countRoundTrips(const std::vector<Program> &programs, const Stream &stream, const Cores &cores,
                    _XDisplay *display);
