// movra-send's connection to the server, made before anything is sent: each
// address of the host in turn, until one accepts or the wait runs out.
#include "send_connect.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "command_line.h"
#include "send_exit.h"
#include "send_progress.h"

namespace movraSend {

namespace {

// The pause between tries, ms.
constexpr int retryPauseMs = 100;
// The shortest try at one address, ms, so that --wait 0 still tries once.
constexpr int shortestTryMs = 1000;

} // namespace

int connectToServer(const std::string &host, const std::string &port, double waitSeconds)
{
    addrinfo *addresses = commandLine::resolveHost("movra-send", host, port);

    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(waitSeconds * 1000));
    const Clock::time_point quietUntil = Clock::now() + std::chrono::milliseconds(quietWaitMs);
    bool toldListen = false, toldAccept = false;
    int lastError = 0;
    for (;;) {
        for (const addrinfo *a = addresses; a; a = a->ai_next) {
            const int fd =
                socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                lastError = errno;
                continue;
            }
            if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                freeaddrinfo(addresses);
                return fd;
            }
            lastError = errno;
            // The handshake under way: the server's host has not answered,
            // as when its queue of connections waiting to be accepted is full.
            const Clock::time_point tryEnd =
                std::max(deadline, Clock::now() + std::chrono::milliseconds(shortestTryMs));
            while (lastError == EINPROGRESS || lastError == EINTR) {
                pollfd p{fd, POLLOUT, 0};
                const long long left = std::max(0LL, msUntil(tryEnd));
                const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
                if (ready > 0) {
                    socklen_t len = sizeof lastError;
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &lastError, &len);
                    if (lastError == 0) {
                        freeaddrinfo(addresses);
                        return fd;
                    }
                    // Connected, then reset before a byte was written: a
                    // server that took the connection and dropped it.
                    if (lastError == ECONNRESET)
                        fail(exitLost, std::string("connection lost after 0 bytes written: ") +
                                           std::strerror(lastError));
                } else if (ready < 0 && errno != EINTR) {
                    lastError = errno;
                } else if (left == 0) {
                    lastError = ETIMEDOUT;
                } else if (!toldAccept && Clock::now() >= quietUntil) {
                    std::fprintf(stderr,
                                 "movra-send: waiting for the server to accept the connection on "
                                 "%s port %s\n",
                                 host.c_str(), port.c_str());
                    toldAccept = true;
                }
            }
            close(fd);
        }
        if (Clock::now() + std::chrono::milliseconds(retryPauseMs) > deadline)
            break;
        if (!toldListen && Clock::now() >= quietUntil) {
            std::fprintf(stderr, "movra-send: waiting for the server to listen on %s port %s\n",
                         host.c_str(), port.c_str());
            toldListen = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(retryPauseMs));
    }
    freeaddrinfo(addresses);
    fail(exitConnect,
         "cannot connect to " + host + " port " + port + ": " + std::strerror(lastError));
}

} // namespace movraSend
