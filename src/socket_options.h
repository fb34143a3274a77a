// Socket options that SDL_net does not offer, set on its sockets through the
// descriptors the kernel shows for them: the listener's backlog and the
// client's keepalive. The sockets themselves are made and used through
// SDL_net, in movra.cpp and connection.cpp. Why: docs/design.md, The
// command channel.
#pragma once

#include <SDL/SDL_net.h>

// Raises the backlog of the listener on port (found among this process's
// descriptors) to SOMAXCONN, so a burst of connects queues in order instead
// of overflowing SDL_net's backlog of 5. A listener not found keeps it.
void widenBacklog(int port);

// Turns on TCP keepalive for the connection accepted from peer (10 s of
// silence, then 3 probes 5 s apart), so that a client whose host has vanished
// is dropped. A connection not found is served unprobed.
void watchPeer(const IPaddress &peer);
