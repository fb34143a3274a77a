#include "connection.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL/SDL.h>

#include "canvas.h"
#include "commands.h"
#include "socket_options.h"
#include "scan.h"

// The turn reads the clock after a run of commands, not after each one: a
// run that took under clockInterval is followed by one twice as long, up to
// maxClockStride commands; a longer one by a single command.
static const int clockInterval = 100; // us
// How often the turn looks whether the renderer has drawn a present whose
// swap waits, us: the most a swap comes later than it could.
static const int canvasLookInterval = 200;

static void emptyBuffer(Connection &connection)
{
    connection.buffer[0] = '\0';
    connection.length = 0;
}

// The socket set is left for the next turn to free.
static void dropClient(Connection &connection, const char *report)
{
    settleCanvas();
    printf("%s\n", report);
    SDLNet_TCP_Close(connection.client);
    connection.client = nullptr;
    emptyBuffer(connection);
    connection.heldStart = connection.heldEnd = 0;
}

// Every terminator (LF 10, CR 13, NUL 0) is below this byte value.
static const uint64_t terminatorBound = '\r' + 1;

// The top bit of each byte of the word below terminatorBound, exact up to
// the first such byte: a byte's borrow reaches only the bytes above it.
// Such a byte is a terminator or another control byte (tab, vertical tab,
// form feed...), which is then passed over.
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

// Frames the next command from the held bytes: returns it, NUL-terminated,
// where it lies in held or, when it began in an earlier receive, in buffer;
// null when the held bytes run out first (what they hold of a command is
// then in buffer) or when 511 characters are waiting and another byte is
// held, which sets tooLong. Plain data: touches no socket.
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

// A readiness poll that fails ends the process, with its report.
[[noreturn]] static void pollFailed()
{
    printf("Error polling tcp socket.\n");
    SDLNet_Quit();
    SDL_Quit();
    exit(2);
}

// Receives everything that has arrived, waiting at most pollTimeout for
// it. Returns true with bytes held. Drops the client, with its report,
// when a command is too long or the stream has ended. Ends the process
// with status 2 when the readiness poll fails.
static bool receive(Connection &c)
{
    // A present whose swap waits is shown before the wait, not after it.
    int ready = SDLNet_CheckSockets(c.set, 0);
    if (ready == 0) {
        settleCanvas();
        ready = SDLNet_CheckSockets(c.set, pollTimeout);
    }
    if (ready == -1)
        pollFailed();
    if (ready == 0)
        return false;
    // Ready means a byte or the end of the stream; either way a full
    // buffer can take nothing more.
    if (c.length == bufferSize - 1) {
        dropClient(c, protocol::tooLong);
        return false;
    }
    int received = SDLNet_TCP_Recv(c.client, c.held.get(), readAheadSize);
    if (received <= 0) {
        dropClient(c, protocol::closed);
        return false;
    }
    c.heldStart = 0;
    c.heldEnd = received;
    return true;
}

// Carries out, in order, up to `most` (at least 1) of the commands the held
// bytes complete: those in their plain form straight from them, any other
// once it is framed, and adds what the canvas handed the renderer to its
// backlog. Returns how many; 0 when none is complete, and then the client
// is dropped, with its report, when a command is too long.
static int runCommands(Connection &c, int most)
{
    // Not in the middle of a command that straddles receives.
    if (c.length == 0) {
        int taken = 0;
        const int done =
            runPlainCommands(c.held.get() + c.heldStart, c.heldEnd - c.heldStart, most, taken);
        c.heldStart += taken;
        if (done > 0) {
            c.backlog += takeCanvasWork();
            return done;
        }
    }
    bool tooLong = false;
    const char *command = takeCommand(c, tooLong);
    if (tooLong)
        dropClient(c, protocol::tooLong);
    if (!command)
        return 0;
    runFramedCommand(command);
    c.backlog += takeCanvasWork();
    return 1;
}

// Waits at most acceptTimeout for a connection on the listener, so that an
// idle program rests, and true when one is waiting. Where no set for the
// listener can be had, the wait is a plain sleep.
static bool awaitConnection(TCPsocket listener, Connection &c)
{
    if (!c.listening) {
        c.listening = SDLNet_AllocSocketSet(1);
        if (c.listening && SDLNet_TCP_AddSocket(c.listening, listener) == -1) {
            SDLNet_FreeSocketSet(c.listening);
            c.listening = nullptr;
        }
    }
    settleCanvas();
    if (!c.listening) {
        SDL_Delay(acceptTimeout);
        return true;
    }
    const int ready = SDLNet_CheckSockets(c.listening, acceptTimeout);
    if (ready == -1)
        pollFailed();
    return ready > 0;
}

static void acceptClient(TCPsocket listener, Connection &c)
{
    if (c.set) {
        SDLNet_FreeSocketSet(c.set);
        c.set = nullptr;
    }
    if (!awaitConnection(listener, c))
        return;
    TCPsocket client = SDLNet_TCP_Accept(listener);
    if (!client)
        return;
    c.set = SDLNet_AllocSocketSet(1);
    if (!c.set || SDLNet_TCP_AddSocket(c.set, client) == -1) {
        // Without a set the client cannot be polled; a set that exists is
        // freed by the next turn, as after any drop.
        settleCanvas();
        printf("%s\n", protocol::noSocketSet);
        SDLNet_TCP_Close(client);
        return;
    }
    if (const IPaddress *peer = SDLNet_TCP_GetPeerAddress(client))
        watchPeer(*peer);
    c.client = client;
    settleCanvas();
    printf("%s\n", protocol::established);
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
// moves the bound so that the next wait takes about backlogWait.
static void awaitRenderer(Connection &c)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    CanvasMark *end = markCanvas();
    awaitCanvasMark(c.batchEnd);
    c.batchEnd = end;
    const double waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    c.backlog = 0;
    if (waited > backlogWait) {
        const double shrunk = c.backlogBound * (backlogWait / waited);
        c.backlogBound = shrunk > leastBound ? static_cast<long>(shrunk) : leastBound;
    } else if (waited < backlogWait / 2.0) {
        c.backlogBound = c.backlogBound < mostBound / 2 ? c.backlogBound * 2 : mostBound;
    }
}

void connectionTurn(TCPsocket listener, Connection &c)
{
    if (!c.client) {
        acceptClient(listener, c);
        return;
    }
    // Only the first command may wait for the network; the rest come from
    // bytes already held, until they run out or the turn's time is spent.
    if (c.heldStart == c.heldEnd && !receive(c))
        return;
    // The budget starts after the wait and the receive that ended it, so
    // that a long wait does not leave the turn no time for the bytes it
    // brought.
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    const Clock::time_point deadline = last + std::chrono::milliseconds(turnBudget);
    // A clock read costs about as much as a pixel command, so it is made
    // only every `stride` commands. Quick commands lengthen the stride; a
    // slow run (a present may wait for the display) shortens it to 1, so a
    // stream of slow commands is timed one by one, and the budget is
    // overrun by at most maxClockStride commands where slow ones follow
    // quick ones.
    int stride = 1, sinceRead = 0;
    Clock::time_point lastLook = last;
    bool ran = false;
    while (c.heldStart < c.heldEnd) {
        const int done = runCommands(c, stride - sinceRead);
        if (done == 0)
            break;
        ran = true;
        if (c.backlog >= c.backlogBound)
            break;
        sinceRead += done;
        if (sinceRead < stride)
            continue;
        sinceRead = 0;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        if (now - lastLook >= std::chrono::microseconds(canvasLookInterval)) {
            advanceCanvas();
            lastLook = now;
        }
        if (now - last < std::chrono::microseconds(clockInterval))
            stride = stride < maxClockStride ? stride * 2 : maxClockStride;
        else
            stride = 1;
        last = now;
    }
    advanceCanvas();
    if (!ran)
        return;
    // The renderer starts on the turn's drawing while the next turn waits
    // for and reads more, until the backlog reaches its bound.
    if (c.backlog >= c.backlogBound)
        awaitRenderer(c);
    else
        flushCanvas();
}
