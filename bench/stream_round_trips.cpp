// The X requests that wait for a reply while a server draws the stream,
// counted by round_trip_counter.cpp preloaded into it, per present and by
// caller: the server itself, SDL, Mesa's GLX and DRI, or another library.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "round_trips.h"
#include "stream.h"

namespace {

const int exitTimeoutMs = 10000;

// Who a caller's file is: the server, SDL (SDL 1.2, or sdl12-compat over
// SDL 2), Mesa (its GLX and DRI libraries and the drivers), or another
// library; with the file.
std::string ownerOf(const std::string &file)
{
    if (file == roundTripProgram)
        return "the server";
    if (file.rfind("libSDL", 0) == 0)
        return "SDL (" + file + ")";
    if (file.rfind("libGL", 0) == 0 || file.find("_dri.so") != std::string::npos ||
        file.rfind("libgallium", 0) == 0 || file.rfind("libglapi", 0) == 0)
        return "Mesa (" + file + ")";
    return file;
}

struct Counted {
    long presents = 0;
    // owner, entry and thread, then their requests
    std::map<std::string, long> waits;
    long total = 0;
};

// The counter's last block in the log; fails unless there is one.
Counted readLog(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    Counted block, done;
    bool complete = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == roundTripPresents) {
            block = Counted();
            words >> block.presents;
        } else if (kind == roundTripWait) {
            std::string caller, entry, thread;
            long count = 0;
            words >> caller >> entry >> thread >> count;
            block.waits[ownerOf(caller) + ", " + entry + ", " + thread + " thread"] += count;
            block.total += count;
        } else if (kind == roundTripEnd) {
            done = block;
            complete = true;
        }
    }
    if (!complete)
        benchFail("the round-trip counter wrote nothing to " + path +
                  ": it was not loaded into the server, or the client was never closed");
    return done;
}

} // namespace

int countRoundTrips(const std::vector<Program> &programs, const Stream &stream, const Cores &cores,
                    _XDisplay *display)
{
    char dir[] = "/tmp/movra-round-trips-XXXXXX";
    if (!mkdtemp(dir))
        benchFail(errnoText("mkdtemp"));
    printf("X requests that wait for a reply (Xlib's _XReply, XCB's xcb_wait_for_reply,\n"
           "xcb_wait_for_reply64 and xcb_request_check), counted by a counter preloaded into the\n"
           "server from the client's accept to its close, over the stream of %d frames: per\n"
           "present (SDL_GL_SwapBuffers), by caller (the first code outside the X libraries on\n"
           "the stack), the X library function it called and the thread\n",
           stream.frames);
    bool ok = true;
    for (const Program &program : programs) {
        const std::string log = std::string(dir) + "/" + program.name + ".log";
        RunSetUp setUp;
        setUp.env = {std::string("LD_PRELOAD=") + MOVRA_ROUND_TRIP_COUNTER,
                     std::string(roundTripLogVariable) + "=" + log};
        Server server;
        const ServerRun run = runServer(program, stream, cores, setUp, display, server);
        // The counter writes at the client's close, which follows the report
        // before the server takes another signal.
        kill(server.pid, SIGTERM);
        int status = -1;
        const bool ended = waitForExit(server, exitTimeoutMs, status);
        stopServer(server);
        if (!ended || status != 0)
            benchFail(program.name + " did not end cleanly on SIGTERM" + server.errors);
        const Counted c = readLog(log);
        unlink(log.c_str());
        if (run.wrongPixels) {
            fprintf(stderr, "%s: %zu pixels wrong\n", program.name.c_str(), run.wrongPixels);
            ok = false;
        }
        if (c.presents == 0)
            benchFail(program.name + ": the counter saw no present");
        printf("\n%s: %.2f round trips a present (%ld over %ld presents, %d frames sent; %.3f s)\n",
               program.name.c_str(), static_cast<double>(c.total) / c.presents, c.total, c.presents,
               stream.frames, run.seconds);
        for (const auto &w : c.waits)
            printf("  %6.3f  %s\n", static_cast<double>(w.second) / c.presents, w.first.c_str());
    }
    rmdir(dir);
    printf("\nevery run of a server showed the expected picture, pixel for pixel: %s\n",
           ok ? "yes" : "NO");
    return ok ? 0 : 1;
}
