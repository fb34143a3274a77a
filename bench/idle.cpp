// The server at rest, under a private Xvfb: the CPU it takes and how often
// its main thread wakes up, while nobody is connected and while a client is
// connected that sends nothing; how soon it serves a client that connects
// then, and how soon Escape ends it.
//   movra_idle SERVER [SECONDS]
// SECONDS (default 10) of rest are measured for each. Exit status 0 when
// every measurement completed; the figures are reported, never judged here.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "net.h"
#include "process.h"
#include "protocol.h"
#include "stage.h"
#include "wait.h"
#include "workload.h"

namespace {

const int startTimeoutMs = 20000; // server start-up and its window
const int lineTimeoutMs = 10000;  // a report that is due
const int connectTrials = 20;
const int restBeforeConnectMs = 300; // at most; each trial waits a random part of it
const int escapeTrials = 6;
const int restBeforeEscapeMs = 500;
const double cpuTargetPercent = 0.1, wakeUpTarget = 5.0, connectTargetMs = 1.0,
             escapeTargetMs = 50.0;

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "movra_idle: %s\n", what.c_str());
    exit(1);
}

// The server, started, with its window shown.
Server startServer(const std::string &path, _XDisplay *display, XWindowId &window)
{
    Server server;
    std::string error;
    if (!startProgram(path, {}, {}, server, error))
        fail(error);
    if (!findWindow(display, protocol::windowTitle, startTimeoutMs, window))
        fail("the server's window is not there");
    return server;
}

void expectLine(Server &server, const char *expected)
{
    std::string line;
    if (!readLine(server, lineTimeoutMs, line) || line != expected)
        fail(std::string("expected \"") + expected + "\", got \"" + line + "\"" + server.errors);
}

// Prints the CPU the server takes and its main thread's wake-ups over
// restSeconds of rest, with what the rest is.
void measureRest(const Server &server, int restSeconds, const char *what)
{
    const double cpuBefore = cpuSeconds(server.pid), wallBefore = support::monotonicSeconds();
    const long wakeUpsBefore = mainThreadWaits(server.pid);
    sleep(static_cast<unsigned>(restSeconds));
    const double cpuAfter = cpuSeconds(server.pid);
    const long wakeUpsAfter = mainThreadWaits(server.pid);
    if (cpuBefore < 0 || cpuAfter < 0 || wakeUpsBefore < 0 || wakeUpsAfter < 0)
        fail("cannot read the server's CPU time or wake-ups");
    const double wall = support::monotonicSeconds() - wallBefore;
    const double percent = 100 * (cpuAfter - cpuBefore) / wall;
    const double wakeUps = (wakeUpsAfter - wakeUpsBefore) / wall;
    printf("CPU of the server %s, over %.1f s: %.3f s, %.3f %% of a core (target under %.1f %%): "
           "%s\n",
           what, wall, cpuAfter - cpuBefore, percent, cpuTargetPercent,
           verdict(percent < cpuTargetPercent));
    printf("wake-ups of its main thread %s: %.1f a second (target under %.0f): %s\n", what, wakeUps,
           wakeUpTarget, verdict(wakeUps < wakeUpTarget));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        fprintf(stderr, "usage: movra_idle SERVER [SECONDS]\n");
        return 2;
    }
    const std::string serverPath = argv[1];
    const int restSeconds = argc >= 3 ? std::max(1, atoi(argv[2])) : 10;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    Stage stage = enterStage("movra_idle");
    _XDisplay *display = stage.display;

    // A client served and gone first: start-up is over, the loop runs.
    XWindowId window = 0;
    Server server = startServer(serverPath, display, window);
    closeClient(connectClient(startTimeoutMs));
    expectLine(server, protocol::established);
    expectLine(server, protocol::closed);

    measureRest(server, restSeconds, "with nobody connected");
    const int idle = connectClient(lineTimeoutMs);
    if (idle < 0)
        fail("cannot connect to the server");
    expectLine(server, protocol::established);
    measureRest(server, restSeconds, "with a client that sends nothing");
    closeClient(idle);
    expectLine(server, protocol::closed);

    // After a rest of random length, so the connect lands anywhere in the
    // server's wait: from connect() to the report of the accept.
    std::mt19937 random(1);
    std::uniform_int_distribution<int> restMs(restBeforeConnectMs / 3, restBeforeConnectMs);
    std::vector<double> connects;
    for (int i = 0; i < connectTrials; ++i) {
        usleep(static_cast<useconds_t>(restMs(random)) * 1000);
        const double start = support::monotonicSeconds();
        const int fd = connectClient(lineTimeoutMs);
        if (fd < 0)
            fail("cannot connect to the server");
        expectLine(server, protocol::established);
        connects.push_back((support::monotonicSeconds() - start) * 1000);
        closeClient(fd);
        expectLine(server, protocol::closed);
    }
    printLatencies("a connect served from rest", "connects", connects, connectTargetMs);
    stopServer(server);

    std::vector<double> escapes;
    for (int i = 0; i < escapeTrials; ++i) {
        Server resting = startServer(serverPath, display, window);
        usleep(restBeforeEscapeMs * 1000);
        const double start = support::monotonicSeconds();
        if (!pressKeys(display, window, {"Escape"}))
            fail("cannot press Escape (no XTest extension?)");
        int status = -1;
        if (!waitForExit(resting, lineTimeoutMs, status) || status != 0)
            fail("Escape did not end the server with status 0");
        escapes.push_back((support::monotonicSeconds() - start) * 1000);
        stopServer(resting);
    }
    printLatencies("Escape with nobody connected", "presses", escapes, escapeTargetMs);

    leaveStage(stage);
    return 0;
}
