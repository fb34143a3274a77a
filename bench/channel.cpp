// The channel benchmark: the server's own connection turn, reader and
// command set fed over a real loopback connection, against two yardsticks
// that do not move with the server: a receiver that only receives, and one
// that also finds every line end with memchr. Each run streams the same
// bytes to the three in turn. No window and no X server are needed, and the
// listener takes a port the kernel picks, so port 3124 may be in use.
//   movra_channel [--server-only] [RUNS [WORKLOAD...]]
// --server-only leaves the yardsticks out, for profiling the server's path.
//   movra_channel --readers[=BUILD] [RUNS [WORKLOAD...]]
// instead carries out each workload's text from memory on this thread, with
// each build of the plain-form reader the processor runs in turn (or only
// the one named: sse2, ssse3 or avx2), and the framed path for what the
// reader leaves, as the connection does: the reader and the canvas alone,
// without the network and the turn.
// The canvas is whichever the program links (canvas_tally.h):
// movra_channel has one that draws nothing, so what is measured is the path
// from the socket to the canvas call; movra_channel_gl has the real canvas
// code over OpenGL calls that do nothing, so its work on the CPU counts too.
// Workloads: frame, small and rects (workload.h), and long: pixel commands of 491
// characters each, their arguments zero-padded and spread out by spaces.
// Each run sends the workload's text several times over one connection,
// from a thread of this process, and closes it; the time runs from the
// first byte sent to the end of the stream (for the server, the turn that
// drops the closed client). Prints medians, and the server's speed as a
// fraction of each yardstick's, the median of the per-run ratios.
// Exit status 0 when every run carried out every command with the values
// that were sent and the yardsticks saw every byte and line end; the speeds
// are reported, never judged here.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL/SDL_net.h>

#include "canvas.h"
#include "canvas_tally.h"
#include "commands.h"
#include "connection.h"
#include "net.h"
#include "socket_options.h"
#include "wait.h"
#include "workload.h"

using support::monotonicSeconds;

namespace {

const int defaultRuns = 7; // runs of each workload
const int connectTimeoutMs = 10000;
const double acceptDeadlineSeconds = 10.0;
const int portAttempts = 20; // ports tried for the listener
// Bytes each run sends, about: enough that a run takes long enough to time
// and the connection's start is a small part of it.
const size_t runBytes = 48u << 20;
// The long workload: every longStep-th pixel of frame, each argument as
// longSpaces spaces and longDigits digits (leading zeros), 491 characters a
// command, within the 510 a command may have.
const int longStep = 8;
const int longSpaces = 19, longDigits = 79;
// The fractions of the yardsticks' speeds that frame should reach.
const double receiveTarget = 0.35, lineEndTarget = 0.5;
static_assert(receiveBytes == readAheadSize, "the yardsticks receive as the server does");

struct Load {
    std::string name;
    std::vector<Op> ops;
    std::string text;
    int repeat = 1; // times the text is sent over the one connection
    long lines = 0; // line feeds in the text
};

std::string longText(const std::vector<Op> &ops)
{
    std::string text;
    char digits[longDigits + 1];
    for (const Op &op : ops) {
        text += op.kind;
        for (int v : {op.x1, op.y1, op.r, op.g, op.b}) {
            text.append(longSpaces, ' ');
            snprintf(digits, sizeof digits, "%0*d", longDigits, v);
            text += digits;
        }
        text += '\n';
    }
    return text;
}

Load makeLoad(const std::string &name)
{
    Load load;
    load.name = name;
    if (name == "long") {
        const std::vector<Op> frame = makeWorkload("frame");
        for (size_t i = 0; i < frame.size(); i += longStep)
            if (frame[i].kind == 'P')
                load.ops.push_back(frame[i]);
        load.text = longText(load.ops);
    } else {
        load.ops = makeWorkload(name);
        load.text = workloadText(load.ops);
    }
    if (!load.text.empty())
        load.repeat = static_cast<int>(std::max<size_t>(1, runBytes / load.text.size()));
    load.lines = std::count(load.text.begin(), load.text.end(), '\n');
    return load;
}

// The canvas calls of the workload, made directly.
struct DirectCanvas {
    Canvas &canvas;
    void clear() { clearCanvas(canvas); }
    void present() { presentCanvas(canvas); }
    void pixel(int x, int y, int r, int g, int b) { drawPixel(canvas, x, y, r, g, b); }
    void rect(int x1, int y1, int x2, int y2, int r, int g, int b)
    {
        drawRect(canvas, x1, y1, x2, y2, r, g, b);
    }
};

// What the canvas must have seen after one run of load: the same calls made
// directly, tallied by the same canvas.
CanvasTally expectedTally(Canvas &canvas, const Load &load)
{
    takeCanvasTally(canvas);
    DirectCanvas direct{canvas};
    for (int i = 0; i < load.repeat; ++i)
        for (const Op &op : load.ops)
            playOp(op, direct);
    return takeCanvasTally(canvas);
}

TCPsocket openListener(int &port)
{
    for (int attempt = 0; attempt < portAttempts; ++attempt) {
        port = freePort();
        IPaddress address;
        if (port > 0 && SDLNet_ResolveHost(&address, nullptr, static_cast<Uint16>(port)) == 0)
            if (TCPsocket listener = SDLNet_TCP_Open(&address))
                return listener;
    }
    return nullptr;
}

enum class Receiver {
    receive,  // receives into a read-ahead of the server's size, nothing more
    lineEnds, // also finds every line feed with memchr
    server,   // the server's connection turns
};
const Receiver receivers[] = {Receiver::receive, Receiver::lineEnds, Receiver::server};
const int receiverCount = 3;
const int serverIndex = 2; // in receivers

// What one yardstick run saw.
struct Seen {
    long bytes = 0, lines = 0;
};

// Takes the client's bytes as the yardstick does until the stream ends,
// into held (readAheadSize bytes).
Seen yardstick(TCPsocket client, Receiver receiver, char *held)
{
    Seen seen;
    int received;
    while ((received = SDLNet_TCP_Recv(client, held, readAheadSize)) > 0) {
        seen.bytes += received;
        if (receiver == Receiver::lineEnds)
            seen.lines += countLineEnds(held, static_cast<size_t>(received));
    }
    return seen;
}

// One turn of the server's channel and, where it found nothing to do, the
// main loop's wait for the channel's socket, at most restMs (all of it where
// the kernel showed no socket).
void serverTurn(TCPsocket listener, Connection &connection, Canvas &canvas, Reports &reports)
{
    const int restMs = 10;
    if (connectionTurn(listener, connection, canvas, reports))
        return;
    pollfd ready = {channelDescriptor(connection), POLLIN, 0};
    poll(&ready, 1, restMs);
}

// Seconds from the first byte sent to the end of the stream at the
// receiver, or a negative value when the client never got through. What a
// yardstick saw goes to seen; held is its read-ahead.
double timeRun(TCPsocket listener, int port, Connection &connection, Canvas &canvas, char *held,
               const Load &load, Receiver receiver, Seen &seen)
{
    Reports reports;
    std::atomic<bool> accepted{false}, gaveUp{false};
    double start = 0;
    std::thread sender([&] {
        int fd = connectClient(connectTimeoutMs, port);
        if (fd < 0) {
            gaveUp = true;
            return;
        }
        while (!accepted && !gaveUp)
            std::this_thread::yield();
        start = monotonicSeconds();
        for (int i = 0; i < load.repeat && !gaveUp; ++i)
            if (!sendAll(fd, load.text.data(), load.text.size()))
                break;
        close(fd);
    });
    const double acceptDeadline = monotonicSeconds() + acceptDeadlineSeconds;
    TCPsocket client = nullptr;
    auto accept = [&] {
        if (receiver != Receiver::server)
            return (client = SDLNet_TCP_Accept(listener)) != nullptr;
        serverTurn(listener, connection, canvas, reports);
        return connection.client != nullptr;
    };
    while (!accept() && !gaveUp && monotonicSeconds() < acceptDeadline)
        std::this_thread::yield();
    if (!connection.client && !client) {
        gaveUp = true;
        sender.join();
        return -1;
    }
    accepted = true;
    if (receiver == Receiver::server) {
        while (connection.client)
            serverTurn(listener, connection, canvas, reports);
    } else {
        seen = yardstick(client, receiver, held);
        SDLNet_TCP_Close(client);
    }
    const double end = monotonicSeconds();
    sender.join();
    return end - start;
}

// Carries out text as the connection's turns do, with the reader named:
// plain commands read maxRun at a time while there are, else one
// command framed at its terminator. Returns seconds.
double readFromMemory(Canvas &canvas, const std::string &text, PlainReader reader)
{
    // The framed path's room: a command, its NUL and the scanners' slack.
    char framed[protocol::bufferSize + commandSlack];
    const char *bytes = text.data();
    const size_t size = text.size();
    Reports reports;
    const double start = monotonicSeconds();
    for (size_t at = 0; at < size;) {
        int taken = 0;
        if (runPlainCommandsWith(reader, canvas, bytes + at, static_cast<int>(size - at), maxRun,
                                 taken) > 0) {
            at += static_cast<size_t>(taken);
            continue;
        }
        size_t n = 0;
        while (at + n < size && !protocol::isTerminator(bytes[at + n]))
            ++n;
        if (n > 0 && n < static_cast<size_t>(protocol::bufferSize)) {
            memcpy(framed, bytes + at, n);
            memset(framed + n, 0, commandSlack + 1);
            runFramedCommand(framed, canvas, reports);
        }
        at += n + 1;
    }
    return monotonicSeconds() - start;
}

// The builds of the plain-form reader, and their names on the command line
// and in the table, widest last.
struct ReaderBuild {
    PlainReader reader;
    const char *option, *name;
};
const ReaderBuild readerBuilds[] = {{PlainReader::sse2, "sse2", "SSE2"},
                                    {PlainReader::ssse3, "ssse3", "SSSE3"},
                                    {PlainReader::avx2, "avx2", "AVX2"}};

// The --readers mode: the builds in turn (those the processor runs, or only
// the one named by only) over each workload's text in memory, repeated as
// the channel sends it, and each build's time against the widest's.
// Returns the exit status.
int compareReaders(FILE *out, Canvas &canvas, int runs, const std::vector<Load> &loads,
                   const char *only)
{
    std::vector<ReaderBuild> builds;
    for (const ReaderBuild &build : readerBuilds)
        if (plainReaderPresent(build.reader) && (!only || strcmp(only, build.option) == 0))
            builds.push_back(build);
    if (builds.empty()) {
        fprintf(stderr, "movra_channel: no plain-form reader %s runs here (sse2, ssse3, avx2)\n",
                only ? only : "");
        return only ? 2 : 1;
    }
    const size_t widest = builds.size() - 1;
    fprintf(out,
            "readers: the plain-form reader's builds in turn over the text in memory, with %s;\n"
            "%d runs each, medians; each ratio is the median of the per-run ratios\n\n",
            canvasDescription, runs);
    fprintf(out, "%-6s", "");
    for (const ReaderBuild &build : builds)
        fprintf(out, " %10s ns", build.name);
    for (size_t k = 0; k < widest; ++k)
        fprintf(out, " %9s / %-5s", builds[k].name, builds[widest].name);
    fprintf(out, "\n");
    bool allOk = true;
    for (const Load &load : loads) {
        std::string text;
        for (int i = 0; i < load.repeat; ++i)
            text += load.text;
        const CanvasTally want = expectedTally(canvas, load);
        const double commands = static_cast<double>(load.ops.size()) * load.repeat;
        std::vector<std::vector<double>> seconds(builds.size()), ratios(builds.size());
        for (int run = 0; run < runs; ++run) {
            std::vector<double> s(builds.size());
            for (size_t k = 0; k < builds.size(); ++k) {
                const size_t which = (run + k) % builds.size();
                takeCanvasTally(canvas);
                s[which] = readFromMemory(canvas, text, builds[which].reader);
                if (!(takeCanvasTally(canvas) == want)) {
                    fprintf(stderr, "movra_channel: %s: the calls differ from those sent\n",
                            load.name.c_str());
                    allOk = false;
                }
                seconds[which].push_back(s[which]);
            }
            for (size_t k = 0; k < widest; ++k)
                ratios[k].push_back(s[k] / s[widest]);
        }
        fprintf(out, "%-6s", load.name.c_str());
        for (size_t k = 0; k < builds.size(); ++k)
            fprintf(out, " %13.2f", median(seconds[k]) * 1e9 / commands);
        for (size_t k = 0; k < widest; ++k) {
            const Range r = rangeOf(ratios[k]);
            fprintf(out, " %5.3f %.2f-%.2f", r.median, r.low, r.high);
        }
        fprintf(out, "\n");
    }
    fprintf(out, "\nevery command carried out with the values sent: %s\n", allOk ? "yes" : "NO");
    return allOk ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    const char readersOption[] = "--readers";
    const bool readersOnly =
        argc > 1 && strncmp(argv[1], readersOption, sizeof readersOption - 1) == 0 &&
        (argv[1][sizeof readersOption - 1] == '\0' || argv[1][sizeof readersOption - 1] == '=');
    const char *onlyReader = readersOnly && argv[1][sizeof readersOption - 1] == '='
                                 ? argv[1] + sizeof readersOption
                                 : nullptr;
    if (readersOnly) {
        --argc;
        ++argv;
    }
    const bool serverOnly = argc > 1 && strcmp(argv[1], "--server-only") == 0;
    if (serverOnly) {
        --argc;
        ++argv;
    }
    const int runs = argc >= 2 ? std::max(1, atoi(argv[1])) : defaultRuns;
    std::vector<std::string> names(argv + std::min(argc, 2), argv + argc);
    if (names.empty())
        names = {"frame", "small", "rects", "long"};
    std::vector<Load> loads;
    for (const std::string &name : names) {
        loads.push_back(makeLoad(name));
        if (loads.back().ops.empty()) {
            fprintf(stderr, "movra_channel: unknown workload %s (frame, small, rects, long)\n",
                    name.c_str());
            return 2;
        }
    }
    // The server's reports ("Connection Established." and the like) would
    // mix with the results: they go to /dev/null, the results to a copy of
    // standard output.
    FILE *out = fdopen(dup(STDOUT_FILENO), "w");
    FILE *devNull = fopen("/dev/null", "w");
    if (!out || !devNull || dup2(fileno(devNull), STDOUT_FILENO) < 0) {
        perror("movra_channel");
        return 1;
    }
    setvbuf(out, nullptr, _IOLBF, 0);
    const CanvasHandle canvas = setUpCanvas(protocol::canvasSize, protocol::canvasSize);
    if (readersOnly)
        return compareReaders(out, *canvas, runs, loads, onlyReader);
    if (SDLNet_Init() != 0) {
        fprintf(stderr, "movra_channel: SDLNet_Init: %s\n", SDLNet_GetError());
        return 1;
    }
    int port = 0;
    TCPsocket listener = openListener(port);
    if (!listener) {
        fprintf(stderr, "movra_channel: no listener: %s\n", SDLNet_GetError());
        return 1;
    }
    const auto connection = std::make_unique<Connection>();
    connection->listenerFd = listenerDescriptor(port);
    std::vector<char> held(readAheadSize);

    fprintf(out,
            "channel: the reader, the turn and the command set over loopback, with %s;\n"
            "in turn with a receiver that only receives and one that also finds line ends\n"
            "(memchr); %d runs each, medians; the fractions are medians of per-run ratios\n\n",
            canvasDescription, runs);
    fprintf(out, "%-6s %9s %6s %6s %8s %8s %8s %12s %15s %16s\n", "", "commands", "repeat", "MB",
            "receive", "line ends", "movra", "commands/s", "of receive", "of line ends");
    fprintf(out, "%-6s %9s %6s %6s %8s %8s %8s %12s %15s %16s\n", "", "", "", "", "MB/s", "MB/s",
            "MB/s", "", "(range)", "(range)");
    bool allOk = true;
    for (const Load &load : loads) {
        const CanvasTally want = expectedTally(*canvas, load);
        std::vector<double> seconds[receiverCount], ofReceive, ofLineEnds;
        bool ok = true;
        for (int i = 0; i < runs; ++i) {
            double s[receiverCount];
            // The order turns with each run, so a drift in the machine's
            // speed falls on all alike.
            for (int k = 0; k < receiverCount; ++k) {
                const int which = (i + k) % receiverCount;
                if (serverOnly && which != serverIndex) {
                    s[which] = 0;
                    continue;
                }
                takeCanvasTally(*canvas);
                Seen seen;
                s[which] = timeRun(listener, port, *connection, *canvas, held.data(), load,
                                   receivers[which], seen);
                if (s[which] <= 0) {
                    fprintf(stderr, "movra_channel: %s: the client never got through\n",
                            load.name.c_str());
                    return 1;
                }
                const long bytes = static_cast<long>(load.text.size()) * load.repeat;
                if (receivers[which] == Receiver::server) {
                    const CanvasTally got = takeCanvasTally(*canvas);
                    if (!(got == want)) {
                        fprintf(stderr,
                                "movra_channel: %s run %d: %ld draws, %ld clears, %ld presents"
                                " (expected %ld, %ld, %ld), checksum %s\n",
                                load.name.c_str(), i, got.draws, got.clears, got.presents,
                                want.draws, want.clears, want.presents,
                                got.checksum == want.checksum ? "same" : "differs");
                        ok = false;
                    }
                } else if (seen.bytes != bytes || (receivers[which] == Receiver::lineEnds &&
                                                   seen.lines != load.lines * load.repeat)) {
                    fprintf(stderr,
                            "movra_channel: %s run %d: a yardstick saw %ld bytes, %ld "
                            "line ends\n",
                            load.name.c_str(), i, seen.bytes, seen.lines);
                    ok = false;
                }
            }
            for (int k = 0; k < receiverCount; ++k)
                seconds[k].push_back(s[k]);
            ofReceive.push_back(s[0] / s[serverIndex]);
            ofLineEnds.push_back(s[1] / s[serverIndex]);
        }
        allOk = allOk && ok;
        const double mb = static_cast<double>(load.text.size()) * load.repeat / 1e6;
        const double commands = static_cast<double>(load.ops.size()) * load.repeat;
        const Range a = rangeOf(ofReceive), b = rangeOf(ofLineEnds);
        // Without the yardsticks their columns stay empty.
        char receive[16] = "-", lineEnds[16] = "-", fa[32] = "-", fb[32] = "-";
        if (!serverOnly) {
            snprintf(receive, sizeof receive, "%.1f", mb / median(seconds[0]));
            snprintf(lineEnds, sizeof lineEnds, "%.1f", mb / median(seconds[1]));
            snprintf(fa, sizeof fa, "%.3f %.2f-%.2f", a.median, a.low, a.high);
            snprintf(fb, sizeof fb, "%.3f %.2f-%.2f", b.median, b.low, b.high);
        }
        const double s = median(seconds[serverIndex]);
        fprintf(out, "%-6s %9zu %6d %6.1f %8s %8s %8.1f %12.0f %15s %16s%s\n", load.name.c_str(),
                load.ops.size(), load.repeat, mb, receive, lineEnds, mb / s, commands / s, fa, fb,
                ok ? "" : "  WRONG");
        if (load.name == "frame" && !serverOnly)
            fprintf(out, "%-6s targets: %.2f of receive (%s), %.2f of line ends (%s)\n", "",
                    receiveTarget, verdict(a.median >= receiveTarget), lineEndTarget,
                    verdict(b.median >= lineEndTarget));
    }
    fprintf(out, "\nevery command carried out with the values sent, every byte received: %s\n",
            allOk ? "yes" : "NO");
    Reports reports;
    connectionTurn(listener, *connection, *canvas, reports); // frees the last client's socket set
    SDLNet_TCP_Close(listener);
    SDLNet_Quit();
    return allOk ? 0 : 1;
}
