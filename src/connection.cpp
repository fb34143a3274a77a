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

// The turn reads the clock after a run of commands, not after each one: a
// run that took under clockInterval is followed by one twice as long, up to
// maxClockStride commands; a longer one by a single command.
static const int clockInterval = 100; // us
static const int maxClockStride = 32; // commands

enum class Framing {
    command,   // connection.buffer holds a complete command
    needBytes, // every held byte is used; the command so far stays in the buffer
    tooLong,   // 511 characters are waiting and another byte is held
};

static void emptyBuffer(Connection &connection)
{
    connection.buffer[0] = '\0';
    connection.length = 0;
}

// The socket set is left for the next turn to free.
static void dropClient(Connection &connection, const char *report)
{
    printf("%s\n", report);
    SDLNet_TCP_Close(connection.client);
    connection.client = nullptr;
    emptyBuffer(connection);
    connection.heldStart = connection.heldEnd = 0;
}

// Bytes examined at once when looking for a terminator.
static const int wordSize = sizeof(uint64_t);
static const uint64_t ones = 0x0101010101010101ull;     // 1 in every byte of a word
static const uint64_t highBits = 0x8080808080808080ull; // the top bit of every byte
// Every terminator (LF 10, CR 13, NUL 0) is below this byte value.
static const uint64_t terminatorBound = '\r' + 1;

// Whether any of the word's bytes is below terminatorBound: true for every
// word that holds a terminator, and for a few that only hold other control
// bytes (tab, vertical tab, form feed...), which are then looked at one by
// one.
static inline bool mayHoldTerminator(uint64_t word)
{
    return ((word - ones * terminatorBound) & ~word & highBits) != 0;
}

static inline bool isTerminator(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// Copies from `from` into `to` up to `limit` bytes that are no terminator,
// and returns how many: limit, or the position of the first terminator.
// Eight bytes are examined and copied at a time while no terminator can be
// among them; both sides have room for limit bytes.
static inline int copyRun(const char *from, char *to, int limit)
{
    int n = 0;
    for (; n + wordSize <= limit; n += wordSize) {
        uint64_t word;
        memcpy(&word, from + n, wordSize);
        if (mayHoldTerminator(word))
            break;
        memcpy(to + n, &word, wordSize);
    }
    for (; n < limit && !isTerminator(from[n]); ++n)
        to[n] = from[n];
    return n;
}

// Moves held bytes into the command buffer until a command is complete, the
// held bytes run out, or the buffer is full with a byte still held. Plain
// data: touches no socket.
static Framing takeCommand(Connection &c)
{
    while (c.heldStart < c.heldEnd) {
        if (c.length == bufferSize - 1)
            return Framing::tooLong;
        // Copy the run of command characters that fits in one go; the
        // terminator, if the run ends at one, is consumed after it.
        const int room = bufferSize - 1 - c.length;
        const int available = c.heldEnd - c.heldStart;
        const int limit = available < room ? available : room;
        const int n = copyRun(c.held + c.heldStart, c.buffer + c.length, limit);
        c.length += n;
        c.buffer[c.length] = '\0';
        c.heldStart += n;
        if (n < limit) {
            ++c.heldStart;
            if (c.length > 0)
                return Framing::command;
        }
    }
    return Framing::needBytes;
}

// Frames held bytes, receiving everything that has arrived first if none are
// held (waiting at most pollTimeout). Returns true with a complete command
// in connection.buffer. Drops the client, with its report, when a command
// is too long or the stream has ended. Ends the process with status 2 when
// the readiness poll fails.
static bool getCommand(Connection &c)
{
    if (c.heldStart == c.heldEnd) {
        int ready = SDLNet_CheckSockets(c.set, pollTimeout);
        if (ready == -1) {
            printf("Error polling tcp socket.\n");
            SDLNet_Quit();
            SDL_Quit();
            exit(2);
        }
        if (ready == 0)
            return false;
        // Ready means a byte or the end of the stream; either way a full
        // buffer can take nothing more.
        if (c.length == bufferSize - 1) {
            dropClient(c, protocol::tooLong);
            return false;
        }
        int received = SDLNet_TCP_Recv(c.client, c.held, readAheadSize);
        if (received <= 0) {
            dropClient(c, protocol::closed);
            return false;
        }
        c.heldStart = 0;
        c.heldEnd = received;
    }
    switch (takeCommand(c)) {
    case Framing::command:
        return true;
    case Framing::tooLong:
        dropClient(c, protocol::tooLong);
        return false;
    case Framing::needBytes:
        break;
    }
    return false;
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
    if (!c.listening) {
        SDL_Delay(acceptTimeout);
        return true;
    }
    const int ready = SDLNet_CheckSockets(c.listening, acceptTimeout);
    if (ready == -1) {
        printf("Error polling tcp socket.\n");
        SDLNet_Quit();
        SDL_Quit();
        exit(2);
    }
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
        printf("%s\n", protocol::noSocketSet);
        SDLNet_TCP_Close(client);
        return;
    }
    if (const IPaddress *peer = SDLNet_TCP_GetPeerAddress(client))
        watchPeer(*peer);
    c.client = client;
    printf("%s\n", protocol::established);
}

void releaseChannel(Connection &c)
{
    if (!c.client && c.set)
        SDLNet_FreeSocketSet(c.set);
    if (!c.client)
        c.set = nullptr;
    if (c.listening)
        SDLNet_FreeSocketSet(c.listening);
    c.listening = nullptr;
}

// Waits until the renderer has done everything queued, and moves the bound
// so that the next wait takes about backlogWait.
static void awaitRenderer(Connection &c)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    finishCanvas();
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
    if (!getCommand(c))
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
    do {
        c.backlog += runCommand(c.buffer) + commandCost;
        emptyBuffer(c);
        if (c.backlog >= c.backlogBound)
            break;
        if (++sinceRead < stride)
            continue;
        sinceRead = 0;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        if (now - last < std::chrono::microseconds(clockInterval))
            stride = stride < maxClockStride ? stride * 2 : maxClockStride;
        else
            stride = 1;
        last = now;
    } while (c.heldStart < c.heldEnd && getCommand(c));
    // The renderer starts on the turn's drawing while the next turn waits
    // for and reads more, until the backlog reaches its bound.
    if (c.backlog >= c.backlogBound)
        awaitRenderer(c);
    else
        flushCanvas();
}
