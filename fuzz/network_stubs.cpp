// The SDL_net call the reader makes on accepting that the fuzz targets'
// scripted network leaves out: a scripted client has no peer address, so
// the reader sets no keepalive on it.
#include <SDL/SDL_net.h>

extern "C" IPaddress *SDLNet_TCP_GetPeerAddress(TCPsocket) { return nullptr; }
