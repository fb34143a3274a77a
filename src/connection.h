// The command channel: one client at a time on the listener, its byte stream
// framed into commands that the command set (commands.h) carries out, a turn
// at a time, within a time budget and a bound on the renderer's backlog. A
// turn never waits for the network: the main loop does, on channelDescriptor.
// The framing: docs/design.md, The command channel; the backlog:
// docs/lifecycle.md, The renderer's backlog.
//
// A command ends at a line feed, a carriage return or a zero byte, which is
// not part of it; a terminator with nothing before it is dropped, so empty
// lines and the LF of a CR LF are ignored. A command has at most 510
// characters: once 511 have collected, the next byte (or the end of the
// stream) drops the client.
#pragma once

#include <memory>

#include <SDL/SDL_net.h>

#include "canvas.h"
#include "reports.h"
#include "scan.h"
#include "protocol.h"

using protocol::bufferSize; // command buffer, bytes, with its NUL
// The most bytes taken from the socket in one receive (why 1 MiB:
// docs/benchmark.md, Receiving).
const int readAheadSize = 1048576;
const int turnBudget = 5; // work in one connection turn, ms, so window events stay answered
// The most commands the turn carries out between two looks at the renderer's
// backlog, and between two looks at the clock: while commands are quick, a
// clock read every few hundred of them still sees the turn's budget and the
// present's steps in time.
const int maxRun = 32;
const int maxClockStride = 512;
// The renderer's backlog, canvas pixels as takeCanvasWork counts them: a turn
// waits for the renderer at the bound, which moves from firstBound, between
// leastBound and mostBound, toward waits of backlogWait (docs/lifecycle.md).
using protocol::canvasArea;
const long leastBound = 16 * canvasArea;
const long firstBound = 512 * canvasArea;
const long mostBound = 4 * firstBound;
const int backlogWait = 30; // ms

// The channel's state between turns; main owns it. A command is carried out
// where it lies in held, or assembled in buffer where it straddles receives;
// both keep commandSlack bytes past their end. A dropped client empties both.
struct Connection {
    TCPsocket client = nullptr;     // null while no client is connected
    SDLNet_SocketSet set = nullptr; // holds client; freed on the first turn after a drop
    // Holds the listener; made on the first turn without a client.
    SDLNet_SocketSet listening = nullptr;
    // The kernel's descriptors of the listener (main finds it) and of the
    // client, for the main loop's wait; -1 where none was found.
    int listenerFd = -1;
    int clientFd = -1;
    // Called with acceptContext on each connection accepted, before it is
    // reported or served; it may end the program (main's does where the
    // window has gone). Null for none.
    void (*acceptCheck)(void *context) = nullptr;
    void *acceptContext = nullptr;
    long backlog = 0;               // the renderer's work queued since it last caught up
    long backlogBound = firstBound; // the backlog at which a turn waits for the renderer
    CanvasMark *batchEnd = nullptr; // the end of the batch before the current one
    // The start of a command that straddles receives, NUL-terminated.
    char buffer[bufferSize + commandSlack] = {};
    int length = 0; // characters in buffer
    // Received but not yet framed: held[heldStart..heldEnd). On the heap
    // (why: docs/design.md, The command channel).
    std::unique_ptr<char[]> held{new char[readAheadSize + commandSlack]()};
    int heldStart = 0;
    int heldEnd = 0;
};

// Frees the set that watches the listener, and the set a dropped client
// left for the next turn to free. The listener, a client still connected
// and its set are left to the end of the process.
void releaseChannel(Connection &connection);

// One pass's share of the channel: accepts a client, or carries out commands
// for about turnBudget ms, stopping where a report waits or the backlog reaches
// its bound (then waits for the renderer). False where it took nothing in.
bool connectionTurn(TCPsocket listener, Connection &connection, Canvas &canvas, Reports &reports);

// The descriptor whose readiness brings the next turn something: the
// client's, or the listener's while nobody is connected; -1 where the
// kernel showed none.
inline int channelDescriptor(const Connection &connection)
{
    return connection.client ? connection.clientFd : connection.listenerFd;
}
