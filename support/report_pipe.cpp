// The report pipe and the reading of what is there (report_pipe.h).
#include "report_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

ReportPipe::ReportPipe()
{
    // On failure both ends are set to -1, the value that fill and the destructor test for.
    if (pipe(ends) != 0)
        ends[0] = ends[1] = -1;
}

ReportPipe::~ReportPipe()
{
    for (int fd : ends)
        if (fd >= 0)
            close(fd);
}

bool ReportPipe::fill()
{
    const int flags = ends[1] >= 0 ? fcntl(ends[1], F_GETFL) : -1;
    if (flags == -1 || fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    const std::string bytes(4096, filler);
    // In non-blocking mode a write to a full pipe fails instead of waiting, and that failure ends
    // the loop.
    while (write(ends[1], bytes.data(), bytes.size()) > 0) {
    }
    return fcntl(ends[1], F_SETFL, flags) == 0;
}

std::string ReportPipe::reports(const std::string &read) const
{
    std::string out;
    for (char c : read)
        if (c != filler)
            out += c;
    return out;
}

std::string readAvailable(int fd, int timeoutMs)
{
    std::string out;
    char chunk[65536];
    // Only the first poll waits; after one chunk the timeout is 0, so the loop takes what is
    // already there. At end of file poll still returns 1, and the read of 0 bytes ends it.
    for (pollfd readable = {fd, POLLIN, 0}; poll(&readable, 1, timeoutMs) == 1; timeoutMs = 0) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}
