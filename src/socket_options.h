// What SDL_net does not offer about its sockets, through the descriptors the
// kernel shows for them: the descriptors themselves, for the main loop's
// wait, and the listener's backlog and the client's keepalive. The sockets
// are made and used through SDL_net, in movra.cpp and connection.cpp. Why:
// docs/design.md, The command channel.
#pragma once

#include <SDL/SDL_net.h>

// Raises the backlog of the listener on port (found among this process's
// descriptors) to SOMAXCONN, so a burst of connects queues in order instead
// of overflowing SDL_net's backlog of 5. A listener not found keeps it.
void widenBacklog(int port);

// The descriptor of this process's listener on port, or -1.
int listenerDescriptor(int port);

// The descriptor of the connection accepted from peer by one of this
// process's listeners, or -1.
int clientDescriptor(const IPaddress &peer);

// Turns on TCP keepalive for the connection on fd (10 s of silence, then 3
// probes 5 s apart), so that a client whose host has vanished is dropped.
// Nothing for -1: a connection not found is served unprobed.
void watchPeer(int fd);
