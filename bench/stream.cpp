/*
 * Opens a loopback connection and pushes bytes through it with blocking calls, so a peer that
 * reads slowly holds the sender back.
 */
#include "stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "workload.h"

// Large enough that the kernel, not the number of calls, sets the pace.
static const size_t chunkSize = 1 << 20;
static const useconds_t retryPause = 20000; // between connection attempts, us

int connectToServer(double timeoutSeconds, int port)
{
    const double deadline = monotonicSeconds() + timeoutSeconds;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The deadline is tested after an attempt, so even a timeout of 0 tries once.
    do {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        // Each attempt takes a new socket, since POSIX leaves a socket's state unspecified after a
        // failed connect.
        close(fd);
        usleep(retryPause);
    } while (monotonicSeconds() < deadline);
    return -1;
}

bool sendAll(int fd, const char *data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        size_t n = size - sent < chunkSize ? size - sent : chunkSize;
        ssize_t k = send(fd, data + sent, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        // send may take fewer bytes than offered; the next round goes on from there.
        sent += static_cast<size_t>(k);
    }
    return true;
}
