// The connection turn (connection.h): accepting a client, receiving into the
// read-ahead, framing commands for the command set (commands.cpp), the turn's
// clock and the renderer's backlog. Every SDLNet_* call the loop makes is here;
// the descriptors behind the sockets are socket_options.cpp's.
#include "connection.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <SDL/SDL.h>

#include "canvas.h"
#include "commands.h"
#include "socket_options.h"
#include "scan.h"

// The turn reads the clock after some commands, not after each one: a stride
// of them that took under clockInterval is followed by one twice as long, up
// to maxClockStride commands; a longer one by a single command.
static const int clockInterval = 100; // us
// How often the turn looks whether the renderer has drawn a present whose
// swap waits, us: the most a swap comes later than it could.
static const int canvasLookInterval = 200;

static void emptyBuffer(Connection &connection)
{
    connection.buffer[0] = '\0';
    connection.length = 0;
}

// Settles the canvas, reports line and closes the client, forgetting what it
// held; its socket set is left for the next turn to free.
static void dropClient(Connection &connection, Canvas &canvas, Reports &reports, const char *line)
{
    settleCanvas(canvas);
    report(reports, line);
    SDLNet_TCP_Close(connection.client);
    connection.client = nullptr;
    connection.clientFd = -1;
    emptyBuffer(connection);
    connection.heldStart = connection.heldEnd = 0;
}

// Every terminator (LF 10, CR 13, NUL 0) is below this byte value.
static const uint64_t terminatorBound = '\r' + 1;

// The top bit of each byte of word below terminatorBound, exact up to the
// first such byte (a byte's borrow reaches only the bytes above it). Control
// bytes that are no terminator pass too; findTerminator passes over them.
static inline uint64_t lowBytes(uint64_t word)
{
    return (word - ones * terminatorBound) & ~word & highBits;
}

// The position of the first terminator among the limit bytes at from, or
// limit when there is none. Examines a word at a time, and may read up to a
// word past the limit, which must be readable; what lies there is ignored.
static inline int findTerminator(const char *from, int limit)
{
    for (int n = 0; n < limit;) {
        const uint64_t low = lowBytes(loadWord(from + n));
        if (!low) {
            n += wordBytes;
            continue;
        }
        const int at = n + __builtin_ctzll(low) / 8;
        if (at >= limit)
            break;
        if (protocol::isTerminator(from[at]))
            return at;
        n = at + 1;
    }
    return limit;
}

// The next command framed from the held bytes, NUL-terminated, in held or
// (begun in an earlier receive) in buffer. Null where they run out first, what
// they hold kept in buffer, or where 511 wait before another byte (tooLong).
static const char *takeCommand(Connection &c, bool &tooLong)
{
    while (c.heldStart < c.heldEnd) {
        if (c.length == bufferSize - 1) {
            tooLong = true;
            return nullptr;
        }
        const int room = bufferSize - 1 - c.length;
        const int available = c.heldEnd - c.heldStart;
        const int limit = available < room ? available : room;
        char *from = c.held.get() + c.heldStart;
        const int n = findTerminator(from, limit);
        if (n == limit) {
            // No terminator yet: keep what there is for the next receive.
            memcpy(c.buffer + c.length, from, static_cast<size_t>(n));
            c.length += n;
            c.buffer[c.length] = '\0';
            c.heldStart += n;
            continue;
        }
        c.heldStart += n + 1;
        if (c.length == 0) {
            if (n == 0)
                continue; // an empty line
            from[n] = '\0';
            return from;
        }
        memcpy(c.buffer + c.length, from, static_cast<size_t>(n));
        c.buffer[c.length + n] = '\0';
        c.length = 0; // the buffer is free again once its command is carried out
        return c.buffer;
    }
    return nullptr;
}

// Ends the process with status 2 after a failed readiness poll: its report,
// what waits before it (at most lastReportWait), then SDL's shutdown.
[[noreturn]] static void pollFailed(Reports &reports)
{
    report(reports, "Error polling tcp socket.");
    finishReports(reports, lastReportWait);
    SDLNet_Quit();
    SDL_Quit();
    exit(2);
}

// Whether the socket in set is ready, without waiting. Ends the process
// with status 2 when the poll fails.
static bool ready(SDLNet_SocketSet set, Reports &reports)
{
    const int ready = SDLNet_CheckSockets(set, 0);
    if (ready == -1)
        pollFailed(reports);
    return ready > 0;
}

// Receives everything that has arrived at a ready socket. Returns true with
// bytes held. Drops the client, with its report, when a command is too
// long or the stream has ended.
static bool receive(Connection &c, Canvas &canvas, Reports &reports)
{
    // Ready means a byte or the end of the stream; either way a full
    // buffer can take nothing more.
    if (c.length == bufferSize - 1) {
        dropClient(c, canvas, reports, protocol::tooLong);
        return false;
    }
    int received = SDLNet_TCP_Recv(c.client, c.held.get(), readAheadSize);
    if (received <= 0) {
        dropClient(c, canvas, reports, protocol::closed);
        return false;
    }
    c.heldStart = 0;
    c.heldEnd = received;
    return true;
}

// Carries out in order up to most (at least 1) of the commands the held
// bytes complete, adding their renderer work to the backlog; returns how many,
// 0 where none is (a too long one drops the client). Only the last may report.
static int runCommands(Connection &c, Canvas &canvas, Reports &reports, int most)
{
    // Not in the middle of a command that straddles receives.
    if (c.length == 0) {
        int taken = 0;
        const int done = runPlainCommands(canvas, c.held.get() + c.heldStart,
                                          c.heldEnd - c.heldStart, most, taken);
        c.heldStart += taken;
        if (done > 0) {
            c.backlog += takeCanvasWork(canvas);
            return done;
        }
    }
    bool tooLong = false;
    const char *command = takeCommand(c, tooLong);
    if (tooLong)
        dropClient(c, canvas, reports, protocol::tooLong);
    if (!command)
        return 0;
    runFramedCommand(command, canvas, reports);
    c.backlog += takeCanvasWork(canvas);
    return 1;
}

// Whether a connection waits on the listener. Where no set for the listener
// can be had, the accept is tried anyway: SDL_net's listener does not
// block.
static bool connectionWaits(TCPsocket listener, Connection &c, Reports &reports)
{
    if (!c.listening) {
        c.listening = SDLNet_AllocSocketSet(1);
        if (c.listening && SDLNet_TCP_AddSocket(c.listening, listener) == -1) {
            SDLNet_FreeSocketSet(c.listening);
            c.listening = nullptr;
        }
    }
    return !c.listening || ready(c.listening, reports);
}

// Frees the last client's socket set and accepts a connection that waits,
// reported after acceptCheck; true where one was taken.
static bool acceptClient(TCPsocket listener, Connection &c, Canvas &canvas, Reports &reports)
{
    if (c.set) {
        SDLNet_FreeSocketSet(c.set);
        c.set = nullptr;
    }
    if (!connectionWaits(listener, c, reports))
        return false;
    TCPsocket client = SDLNet_TCP_Accept(listener);
    if (!client)
        return false;
    if (c.acceptCheck)
        c.acceptCheck(c.acceptContext);
    c.set = SDLNet_AllocSocketSet(1);
    if (!c.set || SDLNet_TCP_AddSocket(c.set, client) == -1) {
        // Without a set the client cannot be polled; a set that exists is
        // freed by the next turn, as after any drop.
        settleCanvas(canvas);
        report(reports, protocol::noSocketSet);
        SDLNet_TCP_Close(client);
        return true;
    }
    const IPaddress *peer = SDLNet_TCP_GetPeerAddress(client);
    c.clientFd = peer ? clientDescriptor(*peer) : -1;
    watchPeer(c.clientFd);
    c.client = client;
    settleCanvas(canvas);
    report(reports, protocol::established);
    return true;
}

void releaseChannel(Connection &c)
{
    if (!c.client && c.set) {
        SDLNet_FreeSocketSet(c.set);
        c.set = nullptr;
    }
    if (c.listening)
        SDLNet_FreeSocketSet(c.listening);
    c.listening = nullptr;
}

// Ends the batch, waits until the renderer has done the one before it, and
// moves the bound toward waits of about backlogWait; not at the first batch
// with a mark, which has none before it to wait for.
static void awaitRenderer(Connection &c, Canvas &canvas)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    CanvasMark *end = markCanvas(canvas);
    // The first batch has none before it to wait for: its wait says
    // nothing of the renderer.
    const bool first = !c.batchEnd && end;
    awaitCanvasMark(canvas, c.batchEnd);
    c.batchEnd = end;
    const double waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    c.backlog = 0;
    if (first)
        return;
    if (waited > backlogWait) {
        const double shrunk = c.backlogBound * (backlogWait / waited);
        c.backlogBound = shrunk > leastBound ? static_cast<long>(shrunk) : leastBound;
    } else if (waited < backlogWait / 2.0) {
        c.backlogBound = c.backlogBound < mostBound / 2 ? c.backlogBound * 2 : mostBound;
    }
}

// What the turn's intake found for the commands.
enum class Intake {
    nothing, // no byte has come, nor the end of the stream
    dropped, // the client was dropped, with its report
    held,    // bytes are held
};

// Bytes for the commands: those held already, else one receive of what has
// arrived.
static Intake takeIn(Connection &c, Canvas &canvas, Reports &reports)
{
    if (c.heldStart < c.heldEnd)
        return Intake::held;
    if (!ready(c.set, reports))
        return Intake::nothing;
    return receive(c, canvas, reports) ? Intake::held : Intake::dropped;
}

// Carries out the held commands in order until they run out, the turn's
// time is spent, the backlog reaches its bound or a report waits, taking the
// present's steps as the renderer allows meanwhile. Returns whether any ran.
static bool runForTurn(Connection &c, Canvas &canvas, Reports &reports)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    const Clock::time_point deadline = last + std::chrono::milliseconds(turnBudget);
    // The clock is read every `stride` commands (why: docs/design.md, One
    // pass of the loop): quick runs double it up to maxClockStride, a slow
    // one (a present may wait for the display) makes it 1.
    int stride = 1, sinceRead = 0;
    Clock::time_point lastLook = last;
    bool ran = false;
    while (c.heldStart < c.heldEnd) {
        const int done = runCommands(c, canvas, reports, std::min(maxRun, stride - sinceRead));
        if (done == 0)
            break;
        ran = true;
        // At the bound, or where the reports' reader is behind, the rest
        // waits in held and in the client's socket.
        if (c.backlog >= c.backlogBound || reportsWait(reports))
            break;
        sinceRead += done;
        if (sinceRead < stride)
            continue;
        sinceRead = 0;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        if (now - lastLook >= std::chrono::microseconds(canvasLookInterval)) {
            advanceCanvas(canvas);
            lastLook = now;
        }
        if (now - last < std::chrono::microseconds(clockInterval))
            stride = stride < maxClockStride ? stride * 2 : maxClockStride;
        else
            stride = 1;
        last = now;
    }
    return ran;
}

// Hands the renderer the turn's drawing: it starts on it while the next
// turn waits for and reads more, until the backlog reaches its bound, where
// the turn waits for the renderer instead.
static void handRendererWork(Connection &c, Canvas &canvas)
{
    if (c.backlog >= c.backlogBound)
        awaitRenderer(c, canvas);
    else
        flushCanvas(canvas);
}

bool connectionTurn(TCPsocket listener, Connection &c, Canvas &canvas, Reports &reports)
{
    if (reportsWait(reports))
        return false;
    if (!c.client)
        return acceptClient(listener, c, canvas, reports);
    const Intake intake = takeIn(c, canvas, reports);
    if (intake != Intake::held)
        return intake == Intake::dropped;
    const bool ran = runForTurn(c, canvas, reports);
    advanceCanvas(canvas);
    if (ran)
        handRendererWork(c, canvas);
    return true;
}
