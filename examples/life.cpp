// Conway's Game of Life on a movra canvas: each generation is drawn into the
// back buffer and shown whole with "F", so no half-drawn frame is ever seen.
//
//   movra-life [HOST [PORT [GENERATIONS]]]     (localhost 3124 300; --help, --version)
//
// Its command line is read as the other tools read theirs (command_line.h,
// in tools/).
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "protocol.h"

namespace {

constexpr int cells = 64;           // the board is cells x cells, wrapping at the edges
constexpr int cellPixels = protocol::canvasSize / cells;
constexpr int frameMs = 40;         // pause between generations
constexpr int connectTries = 50;    // 100 ms apart: a server starting up gets 5 s

using Board = std::vector<unsigned char>;

constexpr const char* toolName = "movra-life";

// Tries every address in list until one accepts, again and again while a
// server starts; frees the list.
int connectTo(addrinfo* list)
{
    for (int i = 0; i < connectTries; ++i) {
        for (addrinfo* a = list; a; a = a->ai_next) {
            const int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                freeaddrinfo(list);
                return fd;
            }
            if (fd >= 0)
                close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    freeaddrinfo(list);
    return -1;
}

Board step(const Board& b)
{
    Board next(b.size());
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy)
                        n += b[((y + dy + cells) % cells) * cells + (x + dx + cells) % cells];
            const bool alive = b[y * cells + x];
            next[y * cells + x] = n == 3 || (alive && n == 2);
        }
    return next;
}

// One frame: clear, one rectangle per run of live cells on a row, present.
std::string frame(const Board& b)
{
    std::string out = "C\n";
    char line[80];
    for (int y = 0; y < cells; ++y) {
        // Colour shades from green at the top to blue at the bottom.
        const int g = 255 - y * 3, bl = 80 + y * 2;
        for (int x = 0; x < cells; ++x) {
            if (!b[y * cells + x])
                continue;
            int end = x;
            while (end + 1 < cells && b[y * cells + end + 1])
                ++end;
            std::snprintf(line, sizeof line, "R %d %d %d %d 40 %d %d\n", x * cellPixels,
                          y * cellPixels, (end + 1) * cellPixels - 2, (y + 1) * cellPixels - 2, g, bl);
            out += line;
            x = end;
        }
    }
    return out + "F\n";
}

bool sendAll(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

const char usage[] =
    "Usage: movra-life [HOST [PORT [GENERATIONS]]]\n"
    "       movra-life --help | -h | --version\n"
    "Plays Conway's Game of Life on the movra server at HOST (localhost) on\n"
    "TCP port PORT (%d), one frame per generation, GENERATIONS (300) of them.\n"
    "Exit status: 0 done, 1 cannot connect or connection lost, 2 wrong usage (an\n"
    "option it has not got, a port or generation count that is not a number,\n"
    "more than three values), 3 unknown host.\n";

}  // namespace

int main(int argc, char** argv)
{
    // Every argument is a value, so one that starts with '-' asks for help
    // or the version, or is a mistake, never a host name.
    std::vector<std::string> values;  // HOST, PORT and GENERATIONS, as far as given
    const int status = commandLine::readCommandLine(
        toolName, argc, argv, "", {},
        [&](int, const char* value) {
            values.push_back(value);
            return commandLine::keepReading;
        },
        [] { std::printf(usage, protocol::port); });
    if (status != commandLine::keepReading)
        return status;
    if (values.size() > 3) {
        std::fprintf(stderr, usage, protocol::port);
        return commandLine::usageStatus;
    }
    const std::string host = values.size() > 0 ? values[0] : "localhost";
    const std::string port = values.size() > 1 ? values[1] : std::to_string(protocol::port);
    if (!commandLine::parsePort(port.c_str()))
        return commandLine::usageError(toolName, "invalid port: " + port);
    long generations = 300;
    if (values.size() > 2 && !commandLine::parseCount(values[2].c_str(), INT_MAX, generations))
        return commandLine::usageError(toolName, "invalid generation count: " + values[2]);

    const int fd = connectTo(commandLine::resolveHost(toolName, host, port));
    if (fd < 0) {
        std::fprintf(stderr, "movra-life: cannot connect to %s port %s\n", host.c_str(),
                     port.c_str());
        return 1;
    }
    Board board(cells * cells);
    std::mt19937 random(2024);  // the same start every run
    for (unsigned char& c : board)
        c = random() % 3 == 0;
    for (long i = 0; i < generations; ++i) {
        if (!sendAll(fd, frame(board))) {
            std::fprintf(stderr, "movra-life: connection lost\n");
            return 1;
        }
        board = step(board);
        std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
    }
    close(fd);
    return 0;
}
