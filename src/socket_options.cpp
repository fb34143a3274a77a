// Finds SDL_net's listener and client among this process's descriptors, by
// what the kernel says of each, and sets the backlog and keepalive on them
// (socket_options.h). No SDLNet_* call here.
#include "socket_options.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

static const int keepaliveIdle = 10;    // silence before the first keepalive probe, s
static const int keepaliveInterval = 5; // between unanswered probes, s
static const int keepaliveCount = 3;    // unanswered probes before the peer counts as gone

// The search ends after this many closed descriptors in a row, a gap that
// only later closes could leave below a socket (docs/design.md, The command
// channel), or at descriptorSearchLimit.
static const int closedRunLimit = 64;
static const int descriptorSearchLimit = 65536; // descriptors, far above what the program holds

// Calls visit(fd) on each open descriptor, lowest first, until it returns
// true; returns that descriptor, or -1.
template <typename Visit> static int findDescriptor(Visit visit)
{
    for (int fd = 0, closedRun = 0; fd < descriptorSearchLimit && closedRun < closedRunLimit;
         ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            ++closedRun;
            continue;
        }
        closedRun = 0;
        if (visit(fd))
            return fd;
    }
    return -1;
}

// The local port of an IPv4 TCP socket, in host order, or -1 when fd is not
// one. listening says whether it takes connections.
static int localPort(int fd, bool &listening)
{
    sockaddr_in local;
    socklen_t size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) != 0 || size != sizeof local ||
        local.sin_family != AF_INET)
        return -1;
    int type = 0, accepting = 0;
    socklen_t intSize = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &intSize) != 0 || type != SOCK_STREAM)
        return -1;
    intSize = sizeof accepting;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &intSize) != 0)
        return -1;
    listening = accepting != 0;
    return ntohs(local.sin_port);
}

int listenerDescriptor(int port)
{
    return findDescriptor([port](int candidate) {
        bool listening = false;
        return localPort(candidate, listening) == port && listening;
    });
}

void widenBacklog(int port)
{
    int fd = listenerDescriptor(port);
    // listen on a listening socket changes only its backlog; the kernel
    // caps it at net.core.somaxconn.
    if (fd != -1)
        listen(fd, SOMAXCONN);
}

// The one whose far end is peer and whose near end has the port of one of
// our listeners: SDL_net shows no listener's address, so its port is found
// this way.
int clientDescriptor(const IPaddress &peer)
{
    int port = -1;
    int fd = findDescriptor([&peer, &port](int candidate) {
        bool listening = true;
        port = localPort(candidate, listening);
        if (port == -1 || listening)
            return false;
        sockaddr_in remote;
        socklen_t size = sizeof remote;
        // IPaddress holds both in network byte order, as sockaddr_in does.
        return getpeername(candidate, reinterpret_cast<sockaddr *>(&remote), &size) == 0 &&
               size == sizeof remote && remote.sin_addr.s_addr == peer.host &&
               remote.sin_port == peer.port;
    });
    return fd != -1 && listenerDescriptor(port) != -1 ? fd : -1;
}

void watchPeer(int fd)
{
    if (fd == -1)
        return;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepaliveIdle, sizeof keepaliveIdle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepaliveInterval, sizeof keepaliveInterval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepaliveCount, sizeof keepaliveCount);
}
