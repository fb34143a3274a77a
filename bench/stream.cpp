// The stream benchmark: the real server under a private Xvfb draws a stream
// of pixel frames (stream.h) sent over one connection from a core that is
// not its own, the server and its renderer pinned to two cores (cores.h),
// timed end to end, its picture checked pixel for pixel; in turn with it,
// the same bytes sent the same way to two yardsticks on the server's cores,
// one that only receives and one that also finds every line end. All of it
// quiet, and again with a busy loop on each of the server's cores.
//   movra_stream [--baseline SERVER] [--frames N] SERVER [RUNS]
// RUNS (default 7) rounds, in each every server and yardstick under each
// load in turn, the order turning from round to round; a baseline, a
// server built from another tree, runs in the same rounds. The ratios are
// taken round by round, then their medians.
//   movra_stream --profile [--baseline SERVER] [--frames N] SERVER [RUNS]
// instead records perf of each server over the stream, quiet and busy, RUNS
// (default 1) times each, and prints the shares of its CPU and the ns a pixel
// command by owner.
//   movra_stream --round-trips [--baseline SERVER] [--frames N] SERVER
// instead counts the X requests that wait for a reply per present, by
// caller, with a counter preloaded into each server over one stream.
// Exit status 0 when every run completed and showed its picture; targets
// are printed, never judged by the status.
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "stage.h"
#include "stream.h"
#include "workload.h"

namespace {

const int defaultRounds = 7;
const int defaultFrames = 200;
// The server's speed as a fraction of the line-end yardstick's, at least,
// quiet and busy; its main thread off the CPU, quiet, under this share.
const double quietTarget = 0.7, busyTarget = 0.55, offCpuTarget = 0.1;
const char *const loadNames[] = {"quiet", "busy"};

// One thread (or those of a name) of a server under one load, over the
// rounds: wakes and CPU ms a frame, and the cores it may run on.
struct ThreadFigures {
    std::string name, cores;
    std::vector<double> wakes, cpuMs;
};

// One program or yardstick under one load, over the rounds.
struct Figures {
    std::vector<double> seconds, ofLineEnds, ofReceive, off, waiting;
    std::vector<ThreadFigures> threads;
};

// Adds a run's threads to a load's figures, a frame's share of each.
void addThreads(Figures &f, const std::vector<ThreadUse> &threads, int frames)
{
    for (const ThreadUse &t : threads) {
        ThreadFigures *found = nullptr;
        for (ThreadFigures &known : f.threads)
            if (known.name == t.name)
                found = &known;
        if (!found) {
            f.threads.push_back({t.name, t.cores, {}, {}});
            found = &f.threads.back();
        }
        found->wakes.push_back(static_cast<double>(t.wakes) / frames);
        found->cpuMs.push_back(t.cpuNs / 1e6 / frames);
    }
}

// Each server's threads, quiet and busy: the medians of their wakes and CPU
// a frame.
void printThreads(const std::vector<Program> &programs,
                  const std::vector<std::array<Figures, 2>> &figures)
{
    printf("\nThe servers' threads, a frame's share (medians over the rounds): wakes, the times\n"
           "it slept and was woken (voluntary switches); CPU, ms; the cores it may run on\n");
    for (size_t who = 0; who < programs.size(); ++who)
        for (const ThreadFigures &t : figures[who][0].threads) {
            printf("%-10s %-16s", programs[who].name.c_str(), t.name.c_str());
            for (int load = 0; load < 2; ++load)
                for (const ThreadFigures &same : figures[who][load].threads)
                    if (same.name == t.name)
                        printf("  %s: %5.2f wakes, %6.3f ms", loadNames[load], median(same.wakes),
                               median(same.cpuMs));
            printf("  cores %s\n", t.cores.c_str());
        }
}

// A load's columns: seconds, million pixel commands a second, the fraction
// of the line-end yardstick (median and range) and of the receive one, the
// main thread off the CPU and waiting for a core.
const char columnTitles[] = "       s     M/s  of line ends       of rec  off CPU  for core";
const char columnGap[] = " | ";

void printServer(const char *name, const std::array<Figures, 2> &f, const Stream &stream)
{
    printf("%-10s", name);
    for (const Figures &load : f) {
        const Range l = rangeOf(load.ofLineEnds);
        const double s = median(load.seconds);
        printf("%s%8.4f %7.2f  %5.3f %5.3f-%-5.3f %6.3f  %5.1f %%   %5.1f %%", columnGap, s,
               static_cast<double>(stream.pixelCommands) / s / 1e6, l.median, l.low, l.high,
               median(load.ofReceive), 100 * median(load.off), 100 * median(load.waiting));
    }
    printf("\n");
}

// A yardstick's seconds and MB/s, in the first two columns.
void printYardstick(const char *name, const std::array<Figures, 2> &f, const Stream &stream)
{
    printf("%-10s", name);
    for (const Figures &load : f) {
        const double s = median(load.seconds);
        printf("%s%8.4f %7.0f MB/s%*s", columnGap, s, static_cast<double>(stream.bytes) / s / 1e6,
               static_cast<int>(strlen(columnTitles)) - 21, "");
    }
    printf("\n");
}

int runStream(const std::vector<Program> &programs, const Stream &stream, const Cores &cores,
              int rounds, _XDisplay *display, bool detail)
{
    printf(
        "The stream: %d frames of frame's pixel commands in its shuffled order, each with its F,\n"
        "frame's colours and their inverse by turns: %.1f MB, %ld pixel commands; %d round%s.\n"
        "The server and its renderer on cores %s, the sender, the X server and the benchmark\n"
        "on %s. Busy: a spinning loop at nice 0 on each of the server's cores, through each\n"
        "run. In each round every server and yardstick under each load in turn, the order\n"
        "turning from round to round; seconds are medians, fractions medians of per-round\n"
        "ratios of speeds on the same bytes; off CPU: the main thread neither ran nor waited\n"
        "to run; for a core: it waited to run.\n",
        stream.frames, static_cast<double>(stream.bytes) / 1e6, stream.pixelCommands, rounds,
        rounds == 1 ? "" : "s", coreList(cores.server).c_str(), coreList(cores.rest).c_str());
    if (cores.shared())
        printf("(Too few cores for one of the sender's own: it shares the server's.)\n");
    for (const Program &p : programs)
        printf("  %s: %s\n", p.name.c_str(), p.path.c_str());
    const size_t n = programs.size();
    // figures[who][load]: the servers, then receive, then line ends.
    std::vector<std::array<Figures, 2>> figures(n + 2);
    bool picturesOk = true;
    const size_t items = 2 * (n + 2);
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> seconds[2] = {std::vector<double>(n + 2), std::vector<double>(n + 2)};
        for (size_t k = 0; k < items; ++k) {
            const size_t item = (static_cast<size_t>(round) + k) % items;
            const int load = static_cast<int>(item / (n + 2));
            const size_t who = item % (n + 2);
            const bool busy = load == 1;
            double &s = seconds[load][who];
            if (who < n) {
                Server server;
                RunSetUp setUp;
                setUp.busy = busy;
                const ServerRun run =
                    runServer(programs[who], stream, cores, setUp, display, server);
                stopServer(server);
                s = run.seconds;
                figures[who][load].off.push_back(run.offCpu.off);
                figures[who][load].waiting.push_back(run.offCpu.waiting);
                addThreads(figures[who][load], run.threads, stream.frames);
                if (run.wrongPixels) {
                    fprintf(stderr, "%s, %s, round %d: %zu pixels wrong\n",
                            programs[who].name.c_str(), loadNames[load], round, run.wrongPixels);
                    picturesOk = false;
                }
            } else {
                s = timeYardstick(who == n + 1, stream, cores, busy);
            }
            figures[who][load].seconds.push_back(s);
            if (detail)
                fprintf(stderr, "round %d, %s, %s: %.4f s\n", round, loadNames[load],
                        who < n    ? programs[who].name.c_str()
                        : who == n ? "receive"
                                   : "line ends",
                        s);
        }
        for (int load = 0; load < 2; ++load)
            for (size_t who = 0; who < n; ++who) {
                figures[who][load].ofReceive.push_back(seconds[load][n] / seconds[load][who]);
                figures[who][load].ofLineEnds.push_back(seconds[load][n + 1] / seconds[load][who]);
            }
    }
    const int width = static_cast<int>(strlen(columnTitles));
    printf("\n%-10s%s%-*s%s%s\n", "", columnGap, width, "quiet", columnGap, "busy");
    printf("%-10s%s%s%s%s\n", "", columnGap, columnTitles, columnGap, columnTitles);
    for (size_t who = 0; who < n; ++who)
        printServer(programs[who].name.c_str(), figures[who], stream);
    printYardstick("receive", figures[n], stream);
    printYardstick("line ends", figures[n + 1], stream);
    printf("\n(M/s: million pixel commands a second, end to end; of line ends, of rec: the "
           "server's\nspeed as a fraction of each yardstick's, the first with its range)\n");
    for (size_t who = 0; who < n; ++who) {
        const std::array<Figures, 2> &f = figures[who];
        const double quiet = median(f[0].ofLineEnds), busy = median(f[1].ofLineEnds);
        const double off = median(f[0].off);
        printf("targets, %s: at least %.2f of the line-end yardstick quiet: %.3f, %s; at least "
               "%.2f busy: %.3f, %s; main thread off the CPU under %.0f %% quiet: %.1f %%, %s\n",
               programs[who].name.c_str(), quietTarget, quiet, verdict(quiet >= quietTarget),
               busyTarget, busy, verdict(busy >= busyTarget), 100 * offCpuTarget, 100 * off,
               verdict(off < offCpuTarget));
    }
    printThreads(programs, figures);
    printf("every run of a server showed the expected picture, pixel for pixel: %s\n",
           picturesOk ? "yes" : "NO");
    return picturesOk ? 0 : 1;
}

[[noreturn]] void usage()
{
    fprintf(stderr, "usage: movra_stream [--profile | --round-trips] [--baseline SERVER] "
                    "[--frames N] SERVER [RUNS]\n");
    exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    enum class Mode { stream, profile, roundTrips } mode = Mode::stream;
    std::vector<Program> programs;
    std::string baseline;
    int frames = defaultFrames;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (strcmp(argv[i], "--profile") == 0)
            mode = Mode::profile;
        else if (strcmp(argv[i], "--round-trips") == 0)
            mode = Mode::roundTrips;
        else if (strcmp(argv[i], "--baseline") == 0 && i + 1 < argc)
            baseline = argv[++i];
        else if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0)
            frames = atoi(argv[++i]);
        else
            usage();
    }
    if (i >= argc || argc - i > 2 || (mode == Mode::roundTrips && argc - i > 1))
        usage();
    programs.push_back({"movra", argv[i]});
    if (!baseline.empty())
        programs.push_back({"baseline", baseline});
    for (const Program &p : programs)
        if (access(p.path.c_str(), X_OK) != 0)
            benchFail("no server at " + p.path);
    const int runs = i + 1 < argc            ? std::max(1, atoi(argv[i + 1]))
                     : mode == Mode::profile ? 1
                                             : defaultRounds;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    const Cores cores = chooseCores();
    // The X server this stage starts, and every other child, stay off the
    // server's cores.
    if (!cores.shared() && !pinThread(cores.rest))
        benchFail("cannot keep the benchmark to cores " + coreList(cores.rest));
    const Stream s = makeStream(frames);
    Stage stage = enterStage("movra_stream");
    const bool detail = getenv("MOVRA_BENCH_DETAIL") != nullptr;
    int status = 0;
    if (mode == Mode::profile)
        status = profileStream(programs, s, cores, runs, stage.display);
    else if (mode == Mode::roundTrips)
        status = countRoundTrips(programs, s, cores, stage.display);
    else
        status = runStream(programs, s, cores, runs, stage.display, detail);
    leaveStage(stage);
    return status;
}
