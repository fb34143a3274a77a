// The command channel: one client at a time on the listener, its byte stream
// framed into commands that the command set carries out.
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
// Bytes taken from the socket in one receive, 1 MiB: against 256 KiB, a
// quarter of the polls and receives and of the kernel's work that each
// brings, and pixel commands read faster (docs/benchmark.md).
const int readAheadSize = 1048576;
const int turnBudget = 5; // work in one connection turn, ms, so window events stay answered
// The most commands the turn carries out between two looks at the clock and
// at the renderer's backlog.
const int maxClockStride = 32;
// The renderer's backlog. A software renderer takes a command at once and
// does it later, so the time budget alone would let seconds of drawing pile
// up behind a window event. Its work is counted in canvas pixels, as the
// canvas reports what it handed over (takeCanvasWork): the pixels of each
// primitive and primitiveCost more for the primitive itself; pending writes
// count once they are handed over together. Once the work queued reaches
// the channel's bound, the turn ends, marks the end of that batch, and
// waits until the renderer has done the batch before it, so that the
// renderer always has one to work on and never more than two. The bound
// follows those waits, so that each takes about backlogWait on whatever
// renderer and machine: a longer one shrinks it in proportion, one under
// half as long doubles it, between leastBound and mostBound.
using protocol::canvasArea;
const long leastBound = 16 * canvasArea;
// The bound starts where tens of milliseconds of filling full canvases on
// llvmpipe with a few cores lie, and grows to four times that where waits
// are short, as they are where the renderer draws only the top of what a
// batch covers (llvmpipe does, tile by tile): each batch's end makes it draw
// that top once more (docs/lifecycle.md).
const long firstBound = 512 * canvasArea;
const long mostBound = 4 * firstBound;
const int backlogWait = 30; // ms

// The state of the channel between turns. main owns it; a dropped client
// takes its unfinished command and the bytes held for it along.
// A command that lies whole in held is carried out where it lies, its
// terminator overwritten with a NUL; only one that straddles the end of a
// receive is assembled in buffer. Both have room for the parser's slack.
struct Connection {
    TCPsocket client = nullptr;     // null while no client is connected
    SDLNet_SocketSet set = nullptr; // holds client; freed on the first turn after a drop
    // Holds the listener; made on the first turn without a client.
    SDLNet_SocketSet listening = nullptr;
    // The kernel's descriptors of the listener (main finds it) and of the
    // client, for the main loop's wait; -1 where none was found.
    int listenerFd = -1;
    int clientFd = -1;
    // Called with acceptContext once a connection has been accepted, before
    // it is reported or served. It may end the program, which then serves
    // no client after the reason it ends for (main's ends it when the
    // window has gone). Null for none.
    void (*acceptCheck)(void *context) = nullptr;
    void *acceptContext = nullptr;
    long backlog = 0;               // the renderer's work queued since it last caught up
    long backlogBound = firstBound; // the backlog at which a turn waits for the renderer
    CanvasMark *batchEnd = nullptr; // the end of the batch before the current one
    // The start of a command that straddles receives, NUL-terminated.
    char buffer[bufferSize + commandSlack] = {};
    int length = 0; // characters in buffer
    // Received but not yet framed: held[heldStart..heldEnd). On the heap:
    // a megabyte is too much for a stack, or for an object that holds a
    // Connection before others (UBSan takes an offset that large within an
    // object for a broken one).
    std::unique_ptr<char[]> held{new char[readAheadSize + commandSlack]()};
    int heldStart = 0;
    int heldEnd = 0;
};

// Frees the set that watches the listener, and the set a dropped client
// left for the next turn to free. The listener, a client still connected
// and its set are left to the end of the process.
void releaseChannel(Connection &connection);

// One pass's share of the channel; it never waits for the network, which
// the main loop does, on channelDescriptor. Does nothing while reports wait
// (a reader who is behind holds the client back). Without a client: frees
// the previous client's socket set and accepts a connection that is
// waiting. With one: receives what has arrived when no bytes are held, then
// carries out the commands they complete, in order, for at most about
// turnBudget, until a report has to wait, or until the renderer's backlog
// reaches its bound: then it waits for the renderer. Returns whether it took
// anything in (a client, bytes, the end of a stream): another turn may then
// find more at once; false when it found nothing to do.
bool connectionTurn(TCPsocket listener, Connection &connection, Reports &reports);

// The descriptor whose readiness brings the next turn something: the
// client's, or the listener's while nobody is connected; -1 where the
// kernel showed none.
inline int channelDescriptor(const Connection &connection)
{
    return connection.client ? connection.clientFd : connection.listenerFd;
}
