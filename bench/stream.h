// The load generator's side of the connection: POSIX sockets on loopback.
#pragma once

#include <cstddef>

#include "protocol.h"

const int serverPort = protocol::port;

// Connects to the server on 127.0.0.1 at port, retrying while it starts,
// for at most timeoutSeconds. Returns the socket, or -1.
int connectToServer(double timeoutSeconds, int port = serverPort);

// Sends size bytes, in large writes. Returns false when the peer has gone
// (no SIGPIPE is raised).
bool sendAll(int fd, const char *data, size_t size);
