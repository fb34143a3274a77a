// Loopback clients and private networks for the programs that talk to a
// server: the tests, the benchmark and the tools. Times in milliseconds.
#pragma once

#include <cstddef>
#include <string>

#include "protocol.h"

// Moves the calling process (and the children it starts later) into a new
// network namespace with `lo` up, so the server's port is free whatever else
// runs. Tries a plain network namespace (root) first, then a user namespace
// with one. False with a description in error.
bool enterPrivateNetwork(std::string &error);

// A TCP connection to 127.0.0.1:port, retried until timeout while a server
// starts; -1 on failure.
int connectClient(int timeoutMs, int port = protocol::port);

// Sends every byte, in writes of at most 1 MiB; false when the peer has gone
// (no SIGPIPE is raised).
bool sendAll(int fd, const char *data, size_t size);
bool sendAll(int fd, const std::string &bytes);

void closeClient(int fd);
// Closes with SO_LINGER 0, so the peer sees a reset instead of an orderly end.
void resetClient(int fd);

// A socket bound to a loopback port the kernel picks, not yet listening (a
// connection to it is refused until listen()); its port goes to port. -1 on
// failure.
int bindLoopback(int &port);

// A loopback socket listening on a port the kernel picks, from which nothing
// accepts: a connection made, even one closed since, waits in its backlog.
// fd is -1, with errno set, where it could not be made.
struct LoopbackListener {
    int fd = -1;
    int port = 0;
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;
    std::string text() const { return std::to_string(port); }
    // Whether a connection waits to be accepted.
    bool connected() const;
};

// A loopback port nobody is using just now. Another process may take it
// before the caller binds it; callers retry.
int freePort();
