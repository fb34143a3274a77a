/*
 * Puts a process into a network namespace of its own and makes, feeds and closes TCP sockets on
 * 127.0.0.1. Failure comes back as false or -1, and the closing functions accept that -1, so a
 * caller can pass on a descriptor unchecked. The listener and the free port search both build on
 * one function that binds to port 0.
 */
#include "net.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process.h"
#include "wait.h"

using namespace support;

// Large enough that the kernel, not the number of calls, sets the pace.
static const size_t sendChunk = 1 << 20; // bytes

static bool bringLoopbackUp(std::string &error)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoText("socket");
        return false;
    }
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        // Added to the flags just read, since SIOCSIFFLAGS replaces the whole set.
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok)
        error = errnoText("bringing lo up");
    close(fd);
    return ok;
}

bool enterPrivateNetwork(std::string &error)
{
    if (unshare(CLONE_NEWNET) != 0) {
        // Kept because the second unshare overwrites errno, and the message gives both reasons.
        int rootErrno = errno;
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            error = std::string("cannot make a private network namespace (") + strerror(rootErrno) +
                    ", and with a user namespace: " + strerror(errno) +
                    "): these tests need root or unprivileged user namespaces";
            return false;
        }
    }
    return bringLoopbackUp(error);
}

int connectClient(int timeoutMs, int port)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (;;) {
        // Each attempt takes a new socket, as one whose connect failed cannot portably be used
        // again. The deadline is checked after the attempt, so a timeout of 0 still tries once.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        close(fd);
        if (msLeft(deadline) == 0)
            return -1;
        sleepMs(pollStepMs);
    }
}

bool sendAll(int fd, const char *data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        size_t n = size - sent < sendChunk ? size - sent : sendChunk;
        ssize_t k = send(fd, data + sent, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        // send may take less than it was offered; the next round goes on from the first byte not
        // taken.
        sent += static_cast<size_t>(k);
    }
    return true;
}

bool sendAll(int fd, const std::string &bytes) { return sendAll(fd, bytes.data(), bytes.size()); }

void closeClient(int fd)
{
    if (fd >= 0)
        close(fd);
}

void resetClient(int fd)
{
    if (fd < 0)
        return;
    linger abortive = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(fd);
}

int bindLoopback(int &port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

LoopbackListener::LoopbackListener()
{
    fd = bindLoopback(port);
    if (fd >= 0 && listen(fd, 4) != 0) {
        // close may change errno, which the caller reads for the reason listen failed.
        const int error = errno;
        close(fd);
        fd = -1;
        errno = error;
    }
}

LoopbackListener::~LoopbackListener()
{
    if (fd >= 0)
        close(fd);
}

bool LoopbackListener::connected() const
{
    // poll skips a negative descriptor, so a listener that could not be made reports false.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

int freePort()
{
    // Stays -1 when bindLoopback fails, which sets port only on success.
    int port = -1;
    closeClient(bindLoopback(port));
    return port;
}
