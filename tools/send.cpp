// movra-send: streams commands from files, standard input or pictures to a
// movra server, then says on standard error how much it sent. This file
// reads the command line; send_input.cpp checks the inputs, send_connect.cpp
// makes the connection, send_link.cpp sends over it and sees it end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "protocol.h"
#include "send_connect.h"
#include "send_exit.h"
#include "send_input.h"
#include "send_link.h"
#include "send_progress.h"

using namespace movraSend;
using namespace commandLine;

namespace {

constexpr const char *toolName = "movra-send";
// The usage text spells out this default and the 5 seconds below as plain words, so a change to
// either constant has to be made there too.
constexpr const char *defaultHost = "localhost";
// How long to keep trying while a server starts, seconds.
constexpr double defaultWaitSeconds = 5.0;

// A printf format, not plain text: the two %d take protocol::port and protocol::longestCommand in
// that order, and a literal percent sign would have to be doubled. The exit statuses listed at its
// end repeat the constants in send_exit.h.
const char usage[] = "Usage: movra-send [OPTION]... [FILE]...\n"
                     "Send movra commands from each FILE, in order, to a movra server.\n"
                     "With no FILE, or when FILE is -, read standard input. After --, every\n"
                     "argument is a FILE, even one that begins with -.\n"
                     "\n"
                     "  -i, --image FILE    draw a PNG, JPEG or PPM picture, fitted to the canvas\n"
                     "                      (fully transparent pixels are not drawn, partly\n"
                     "                      transparent ones are drawn over black)\n"
                     "  -H, --host HOST     server name or address (default localhost)\n"
                     "  -p, --port PORT     server port (default %d)\n"
                     "  -w, --wait SECONDS  keep trying to connect this long (default 5)\n"
                     "  -t, --timeout SECONDS\n"
                     "                      give up when the server takes nothing this long\n"
                     "                      (default: wait for ever)\n"
                     "  -h, --help          show this help and exit\n"
                     "      --version       show the version and exit\n"
                     "\n"
                     "A command longer than %d characters is refused, and so is a FILE that\n"
                     "begins with a PNG or JPEG signature (draw it with --image): in a regular\n"
                     "file before connecting, in any other input (a pipe, a FIFO, a terminal)\n"
                     "as it is sent, before that command or any of the picture goes.\n"
                     "At the end it waits until the server has read everything and closed the\n"
                     "connection, then prints the commands, bytes and seconds to standard error.\n"
                     "Exit status: 0 all sent and read by the server, 1 input unreadable, a\n"
                     "picture given as commands or a command too long, 2 wrong usage, 3 unknown\n"
                     "host, 4 cannot connect, 5 connection lost before the server had read\n"
                     "everything, 6 timed out.\n";

} // namespace

// Works in three stages: read the options, check the inputs, then connect and send. The order
// matters, since a regular file that cannot be sent ends the program in the second stage, before
// the server sees a connection. Errors found here or in checkInput and connectToServer leave
// through fail(), which exits the process, so the code after each call can rely on its success.
int main(int argc, char **argv)
{
    std::string host = defaultHost;
    // Kept as text because connectToServer takes a string; parsePort below serves only as a check.
    std::string port = std::to_string(protocol::port);
    double waitSeconds = defaultWaitSeconds;
    // Zero stands for no limit. It can only come from this default, as -t refuses it.
    double timeoutSeconds = 0;
    std::vector<Input> inputs;

    const int status = readCommandLine(
        toolName, argc, argv, "i:H:p:w:t:",
        {{"image", required_argument, nullptr, 'i'},
         {"host", required_argument, nullptr, 'H'},
         {"port", required_argument, nullptr, 'p'},
         {"wait", required_argument, nullptr, 'w'},
         {"timeout", required_argument, nullptr, 't'}},
        [&](int letter, const char *value) {
            switch (letter) {
            case fileArgument:
                // Plain files and pictures share one list, so they are sent in the order they were
                // given, whichever kind they are.
                inputs.push_back(Input{false, value});
                break;
            case 'i':
                inputs.push_back(Input{true, value});
                break;
            case 'H':
                host = value;
                break;
            case 'p':
                if (!parsePort(value))
                    fail(exitUsage, std::string("invalid port: ") + value);
                port = value;
                break;
            case 'w':
                // Zero is accepted here, unlike for -t: connectToServer still goes through the
                // host's addresses once.
                if (!parseSeconds(value, waitSeconds))
                    fail(exitUsage, std::string("invalid wait: ") + value);
                break;
            case 't':
                if (!parseSeconds(value, timeoutSeconds) || timeoutSeconds <= 0)
                    fail(exitUsage, std::string("invalid timeout: ") + value);
                break;
            }
            return keepReading;
        },
        [] { std::printf(usage, protocol::port, protocol::longestCommand); });
    // Any value but keepReading is the exit status to end with.
    if (status != keepReading)
        return status;
    if (inputs.empty())
        inputs.push_back(Input{false, "-"});
    // Standard input can be read through only once.
    if (std::count_if(inputs.begin(), inputs.end(),
                      [](const Input &in) { return in.path == "-"; }) > 1)
        fail(exitUsage, "standard input (-) given more than once");

    Totals totals;
    totals.timeoutSeconds = timeoutSeconds;
    // Progress is meant for a terminal; standard error redirected to a file gets none.
    totals.progress = isatty(STDERR_FILENO);
    totals.expected = 0;
    for (const Input &in : inputs) {
        const long long size = checkInput(in);
        // One input of unknown size (-1) makes the whole sum unknown, and it must stay so: sizes
        // 100, -1, 50 give 100, -1, -1. Without the second test the last step would give 49. For a
        // picture the size is that of its commands, not of its file, and a file whose last command
        // lacks a terminator counts one byte more: "F\nF" is 3 bytes and counts 4.
        totals.expected = size < 0 || totals.expected < 0 ? -1 : totals.expected + size;
    }

    Link link;
    link.sock = connectToServer(host, port, waitSeconds);
    // Started after connecting, so the wait for a server to come up is not counted, while the wait
    // in finish is.
    const auto start = Clock::now();
    for (const Input &in : inputs)
        sendInput(link, in, totals);
    finish(link, totals);
    // Has to come before the summary, which goes to the same standard error as the progress.
    clearProgress(totals);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "movra-send: sent %lld commands, %lld bytes in %.3f seconds\n",
                 totals.commands, totals.bytes, seconds);
    return 0;
}
