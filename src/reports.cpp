// The report lines (reports.h): each written whole where a poll finds room,
// the rest kept, in order, for a later pass. Plain POSIX: no SDL, no X.
#include "reports.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>

// Whether a write to fd returns without waiting: it has room, or it has
// failed for good, which the write then tells (EPIPE for a pipe or socket
// without a reader: start-up ignores SIGPIPE).
static bool takesNow(int fd)
{
    pollfd ready = {fd, POLLOUT, 0};
    return poll(&ready, 1, 0) == 1;
}

void sendReports(Reports &r)
{
    if (r.readerGone)
        r.waiting.clear();
    while (!r.waiting.empty()) {
        if (!takesNow(r.fd))
            return;
        const size_t end = r.waiting.find('\n') + 1;
        const ssize_t written = write(r.fd, r.waiting.data(), end);
        if (written > 0) {
            // A terminal may take part of a line; the rest goes first.
            r.waiting.erase(0, static_cast<size_t>(written));
        } else if (written < 0 && errno == EAGAIN) {
            // Someone sharing the descriptor made it non-blocking.
            return;
        } else if (written < 0 && errno == EPIPE) {
            // Nothing written there will ever be read.
            r.readerGone = true;
            r.waiting.clear();
            // Standard error may be that pipe too: the line then goes nowhere.
            const std::string said = std::string(readerGoneLine) + "\n";
            const ssize_t told = write(r.errorFd, said.data(), said.size());
            static_cast<void>(told);
        } else if (written == 0 || errno != EINTR) {
            r.waiting.erase(0, end);
        }
    }
}

void report(Reports &r, const char *line)
{
    r.waiting.append(line, strnlen(line, longestReport - 1));
    r.waiting += '\n';
    sendReports(r);
}

void finishReports(Reports &r, int waitMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (sendReports(r); !r.waiting.empty(); sendReports(r)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready = {r.fd, POLLOUT, 0};
        if (left <= 0 || (poll(&ready, 1, static_cast<int>(left)) == 0))
            return;
    }
}
