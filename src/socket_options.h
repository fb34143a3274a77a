// Socket options that SDL_net does not offer, set on its sockets through the
// descriptors the kernel shows for them: the listener's backlog and the
// client's keepalive.
#pragma once

#include <SDL/SDL_net.h>

// Raises the backlog of the listener on port (found among this process's
// descriptors) to SOMAXCONN, so a burst of connects queues in order instead
// of overflowing SDL_net's backlog of 5. A listener not found keeps it.
void widenBacklog(int port);

// Turns on TCP keepalive for the connection accepted from peer, so
// that a client whose host has vanished is found out and dropped. A
// connection not found is served unprobed.
void watchPeer(const IPaddress &peer);
