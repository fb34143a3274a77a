// The channel benchmark: the server's own connection turn, reader and
// command set fed over a real loopback connection, with a canvas that draws
// nothing (null_canvas.cpp), so what is measured is the path from the socket
// to the canvas call and nothing of the renderer. No window and no X server
// are needed, and the listener takes a port the kernel picks, so port 3124
// may be in use.
//   movra_channel [RUNS [WORKLOAD...]]
// Workloads: frame and rects (workload.h), and long: pixel commands of 491
// characters each, their arguments zero-padded and spread out by spaces.
// Each run streams the workload's text several times over one connection,
// from a thread of this process, and closes it; the time runs from the
// first byte sent to the turn that drops the closed client. Prints medians.
// Exit status 0 when every run carried out every command with the values
// that were sent; the speeds are reported, never judged here.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL/SDL_net.h>

#include "connection.h"
#include "null_canvas.h"
#include "net.h"
#include "workload.h"

namespace {

const int defaultRuns = 7; // runs of each workload
const int connectTimeoutMs = 10000;
const double acceptTimeout = 10.0; // seconds
const int portAttempts = 20;       // ports tried for the listener
// Bytes each run sends, about: enough that a run takes long enough to time
// and the connection's start is a small part of it.
const size_t runBytes = 48u << 20;
// The long workload: every longStep-th pixel of frame, each argument as
// longSpaces spaces and longDigits digits (leading zeros), 491 characters a
// command, within the 510 a command may have.
const int longStep = 8;
const int longSpaces = 19, longDigits = 79;

struct Load {
    std::string name;
    std::vector<Op> ops;
    std::string text;
    int repeat = 1; // times the text is sent over the one connection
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
    return load;
}

// What the null canvas must have seen after one run of load.
CanvasTally expectedTally(const Load &load)
{
    CanvasTally t;
    for (int i = 0; i < load.repeat; ++i)
        for (const Op &op : load.ops)
            switch (op.kind) {
            case 'C':
                ++t.clears;
                break;
            case 'F':
                ++t.presents;
                break;
            case 'P':
                ++t.rects;
                t.checksum += rectSum(op.x1, op.y1, op.x1, op.y1, op.r, op.g, op.b);
                break;
            case 'R':
                ++t.rects;
                t.checksum += rectSum(op.x1, op.y1, op.x2, op.y2, op.r, op.g, op.b);
                break;
            }
    return t;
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

// Seconds from the first byte sent to the turn that dropped the client, or
// a negative value when the client never got through.
double timeRun(TCPsocket listener, int port, Connection &connection, const Load &load)
{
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
    const double acceptDeadline = monotonicSeconds() + acceptTimeout;
    while (!connection.client && !gaveUp && monotonicSeconds() < acceptDeadline)
        connectionTurn(listener, connection);
    if (!connection.client) {
        gaveUp = true;
        sender.join();
        return -1;
    }
    accepted = true;
    while (connection.client)
        connectionTurn(listener, connection);
    const double end = monotonicSeconds();
    sender.join();
    return end - start;
}

} // namespace

int main(int argc, char *argv[])
{
    const int runs = argc >= 2 ? std::max(1, atoi(argv[1])) : defaultRuns;
    std::vector<std::string> names(argv + std::min(argc, 2), argv + argc);
    if (names.empty())
        names = {"frame", "rects", "long"};
    std::vector<Load> loads;
    for (const std::string &name : names) {
        loads.push_back(makeLoad(name));
        if (loads.back().ops.empty()) {
            fprintf(stderr, "movra_channel: unknown workload %s (frame, rects, long)\n",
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

    fprintf(out,
            "channel: the reader, the turn and the command set over loopback, a canvas\n"
            "that draws nothing; %d runs each, medians\n\n",
            runs);
    fprintf(out, "%-6s %9s %6s %6s %8s %7s %13s %12s\n", "", "commands", "repeat", "MB", "s",
            "MB/s", "MB/s range", "commands/s");
    bool allOk = true;
    for (const Load &load : loads) {
        const CanvasTally want = expectedTally(load);
        std::vector<double> seconds;
        bool ok = true;
        for (int i = 0; i < runs; ++i) {
            takeCanvasTally();
            const double s = timeRun(listener, port, *connection, load);
            const CanvasTally got = takeCanvasTally();
            if (s <= 0) {
                fprintf(stderr, "movra_channel: %s: the client never got through\n",
                        load.name.c_str());
                return 1;
            }
            if (got.rects != want.rects || got.clears != want.clears ||
                got.presents != want.presents || got.checksum != want.checksum) {
                fprintf(stderr,
                        "movra_channel: %s run %d: %ld rectangles, %ld clears, %ld presents"
                        " (expected %ld, %ld, %ld), checksum %s\n",
                        load.name.c_str(), i, got.rects, got.clears, got.presents, want.rects,
                        want.clears, want.presents,
                        got.checksum == want.checksum ? "same" : "differs");
                ok = false;
            }
            seconds.push_back(s);
        }
        allOk = allOk && ok;
        const double bytes = static_cast<double>(load.text.size()) * load.repeat;
        const double commands = static_cast<double>(load.ops.size()) * load.repeat;
        const double s = median(seconds);
        const auto range = std::minmax_element(seconds.begin(), seconds.end());
        fprintf(out, "%-6s %9zu %6d %6.1f %8.4f %7.1f %6.1f-%-6.1f %12.0f%s\n", load.name.c_str(),
                load.ops.size(), load.repeat, bytes / 1e6, s, bytes / 1e6 / s,
                bytes / 1e6 / *range.second, bytes / 1e6 / *range.first, commands / s,
                ok ? "" : "  WRONG");
    }
    fprintf(out, "\nevery command carried out with the values sent: %s\n", allOk ? "yes" : "NO");
    connectionTurn(listener, *connection); // frees the last client's socket set
    SDLNet_TCP_Close(listener);
    SDLNet_Quit();
    return allOk ? 0 : 1;
}
