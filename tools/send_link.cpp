// movra-send's inputs sent over the connection, and its end.
//
// The server never replies, so nothing it drops can be reported back: a
// command too long for it is refused before it is sent. Nor does it say
// when it has read everything; what TCP shows instead is how the
// connection ends. After our last byte we shut our side; the server reads to
// that end and closes. A server that closes while bytes it was sent lie
// unread makes its kernel answer with a reset, not an orderly end, so an
// orderly end that comes once the server's host has acknowledged every
// byte means the server took every byte out of its socket.
#include "send_link.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "send_exit.h"

namespace movraSend {

namespace {

// Bytes from the server are read at most one block per this many ms: it may
// send without end, and reading it as fast as it sends would take a core.
constexpr int discardPauseMs = 10;
// After the server's end of the stream, how often to look, ms, whether its
// host has acknowledged every byte: from a short first look up to this.
constexpr int acknowledgedLookMs = 50;

[[noreturn]] void lost(Totals &totals, int error)
{
    clearProgress(totals);
    fail(exitLost, "connection lost after " + std::to_string(totals.bytes) +
                       " bytes written: " + std::strerror(error));
}

// The error the connection has met, taken from the socket, or 0.
int pendingError(int sock)
{
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len);
    return error;
}

// Bytes the server's host has not acknowledged yet, our end of the stream
// counting as one; -1 when the kernel cannot say.
long long unacknowledged(int sock)
{
    int bytes = 0;
    return ioctl(sock, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// Whether the kernel has closed the connection: after a reset, or once
// both ends of the stream have been acknowledged.
bool closedByKernel(int sock)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    return getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

// Looks at the connection while waiting for the server: counts bytes it
// has acknowledged as taken, explains a wait without progress past
// quietWaitMs (once for each of its two kinds: bytes the server has not
// taken, or every byte at its host but the connection not closed), and
// gives up past the timeout.
void checkProgress(Link &link, Totals &totals, bool sending)
{
    const long long left = unacknowledged(link.sock);
    if (left >= 0 && left < link.unacknowledged)
        link.lastTaken = Clock::now();
    link.unacknowledged = left;
    const double idle = std::chrono::duration<double>(Clock::now() - link.lastTaken).count();
    // Everything written is at the server's host once its kernel has
    // acknowledged it all; while input remains to be sent there is more.
    const bool delivered = !sending && link.unacknowledged == 0;
    bool &told = delivered ? link.stallToldDelivered : link.stallToldTaken;
    if (!told && idle * 1000 >= quietWaitMs) {
        clearProgress(totals);
        // The server serves one client at a time and gives the others no
        // sign of it, so the likeliest cause is another client.
        std::fprintf(stderr,
                     delivered ? "movra-send: every byte is at the server, but it has not closed "
                                 "the connection for %d s: it may be serving another client\n"
                               : "movra-send: the server has taken nothing for %d s: it may be "
                                 "serving another client\n",
                     quietWaitMs / 1000);
        told = true;
    }
    if (totals.timeoutSeconds > 0 && idle >= totals.timeoutSeconds) {
        clearProgress(totals);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g s", totals.timeoutSeconds);
        const std::string written = " (" + std::to_string(totals.bytes) + " bytes written)";
        fail(exitTimeout, std::string(delivered ? "gave up: every byte is at the server, but it "
                                                  "did not close the connection within "
                                                : "gave up: the server took nothing for ") +
                              seconds + written);
    }
    showProgress(totals);
}

// Reads at most one block of what the server sent, and drops it: movra
// never writes, so a peer that does is not movra, which is said once. Sets
// serverEnded at the end of its stream; an error ends with connection lost.
void readFromServer(Link &link, Totals &totals)
{
    if (link.serverEnded || Clock::now() < link.readAgainAt)
        return;
    char block[chunkBytes];
    const ssize_t n = recv(link.sock, block, sizeof block, 0);
    if (n == 0) {
        link.serverEnded = true;
        link.lastTaken = Clock::now();
        return;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        lost(totals, errno);
    }
    if (!link.serverSent) {
        clearProgress(totals);
        std::fputs("movra-send: the server sends data, which movra never does: it may not be a "
                   "movra server (the data is dropped)\n",
                   stderr);
        link.serverSent = true;
    }
    link.readAgainAt = Clock::now() + std::chrono::milliseconds(discardPauseMs);
}

// Waits until the socket takes more bytes (when `sending`), the server
// sends something, or a while has passed; then looks at the connection.
void waitForServer(Link &link, Totals &totals, bool sending)
{
    short events = sending ? POLLOUT : 0;
    long long waitMs = progressEveryMs;
    if (!link.serverEnded) {
        const long long pause = msUntil(link.readAgainAt);
        if (pause <= 0)
            events |= POLLIN;
        else
            waitMs = std::min(waitMs, pause);
    }
    if (events == 0) {
        // Only the pause before the next read: the socket cannot be waited
        // for, since its end of the stream, once in, makes it ready at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    } else {
        pollfd p{link.sock, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(waitMs));
        if (ready < 0 && errno != EINTR)
            fail(exitLost, std::string("cannot wait for the server: ") + std::strerror(errno));
        if (ready > 0 && (p.revents & POLLERR))
            if (const int error = pendingError(link.sock))
                lost(totals, error);
    }
    readFromServer(link, totals);
    checkProgress(link, totals, sending);
}

void sendAll(Link &link, const char *data, size_t size, Totals &totals)
{
    link.lastTaken = Clock::now();
    const char *p = data;
    size_t left = size;
    while (left > 0) {
        const ssize_t n = send(link.sock, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitForServer(link, totals, true);
            continue;
        }
        if (n < 0)
            lost(totals, errno);
        link.lastTaken = Clock::now();
        count(p, static_cast<size_t>(n), totals);
        p += n;
        left -= static_cast<size_t>(n);
        showProgress(totals);
    }
}

} // namespace

void sendInput(Link &link, const Input &in, Totals &totals)
{
    if (in.picture) {
        const std::string text = pictureText(in);
        sendAll(link, text.data(), text.size(), totals);
    } else {
        const int fd = openInput(in);
        LineCheck check;
        std::vector<char> buffer(chunkBytes);
        for (bool first = true;; first = false) {
            const char *picture = nullptr;
            const ssize_t n = first ? readFirstChunk(fd, buffer.data(), buffer.size(), picture)
                                    : readChunk(fd, buffer.data(), buffer.size());
            if (picture) {
                clearProgress(totals);
                notCommands(in, picture);
            }
            if (n == 0)
                break;
            if (n < 0) {
                clearProgress(totals);
                cannotRead(nameOf(in), errno);
            }
            const size_t good = check.scan(buffer.data(), static_cast<size_t>(n));
            sendAll(link, buffer.data(), good, totals);
            if (good < static_cast<size_t>(n)) {
                clearProgress(totals);
                tooLong(in, check);
            }
        }
        closeInput(in, fd);
    }
    // The server carries out a command only when its terminator arrives.
    if (totals.inCommand)
        sendAll(link, "\n", 1, totals);
}

void finish(Link &link, Totals &totals)
{
    link.lastTaken = Clock::now();
    if (shutdown(link.sock, SHUT_WR) != 0) {
        const int error = pendingError(link.sock);
        lost(totals, error != 0 ? error : errno);
    }
    link.unacknowledged = unacknowledged(link.sock);
    while (!link.serverEnded)
        waitForServer(link, totals, false);
    // The end of the stream is ready at once from here on, so the socket
    // can no longer be waited for: it is looked at with pauses between.
    for (int pauseMs = 1;; pauseMs = std::min(2 * pauseMs, acknowledgedLookMs)) {
        if (const int error = pendingError(link.sock))
            lost(totals, error);
        // Looked at before the bytes left: the last acknowledgement also
        // closes the connection, and must not pass for a reset.
        const bool closed = closedByKernel(link.sock);
        const long long left = unacknowledged(link.sock);
        if (left <= 0) // 0, or -1: the kernel cannot say, and the end is taken as proof
            break;
        if (closed)
            lost(totals, ECONNRESET);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        checkProgress(link, totals, false);
    }
    close(link.sock);
}

} // namespace movraSend
