#include "connection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL/SDL.h>

#include "commands.h"

static void emptyBuffer(Connection &connection)
{
    connection.buffer[0] = '\0';
    connection.length = 0;
}

// The socket set is left for the next turn to free.
static void dropClient(Connection &connection, const char *report)
{
    printf("%s", report);
    SDLNet_TCP_Close(connection.client);
    connection.client = nullptr;
    emptyBuffer(connection);
    connection.heldStart = connection.heldEnd = 0;
}

Framing takeCommand(Connection &c)
{
    while (c.heldStart < c.heldEnd) {
        if (c.length == bufferSize - 1)
            return Framing::tooLong;
        // Copy the run of command characters that fits in one go; the
        // terminator, if the run ends at one, is consumed after it.
        const char *from = c.held + c.heldStart;
        const int room = bufferSize - 1 - c.length;
        const int available = c.heldEnd - c.heldStart;
        const int limit = available < room ? available : room;
        int n = 0;
        while (n < limit && from[n] != '\n' && from[n] != '\r' && from[n] != '\0')
            ++n;
        memcpy(c.buffer + c.length, from, static_cast<size_t>(n));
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

bool getCommand(Connection &c)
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
            dropClient(c, "Error Reading from Socket - Command Too Long.\n");
            return false;
        }
        int received = SDLNet_TCP_Recv(c.client, c.held, readAheadSize);
        if (received <= 0) {
            dropClient(c, "Error Reading from Socket - Connection Closed.\n");
            return false;
        }
        c.heldStart = 0;
        c.heldEnd = received;
    }
    switch (takeCommand(c)) {
    case Framing::command:
        return true;
    case Framing::tooLong:
        dropClient(c, "Error Reading from Socket - Command Too Long.\n");
        return false;
    case Framing::needBytes:
        break;
    }
    return false;
}

static void acceptClient(TCPsocket listener, Connection &c)
{
    if (c.set) {
        SDLNet_FreeSocketSet(c.set);
        c.set = nullptr;
    }
    TCPsocket client = SDLNet_TCP_Accept(listener);
    if (!client)
        return;
    c.set = SDLNet_AllocSocketSet(1);
    if (!c.set || SDLNet_TCP_AddSocket(c.set, client) == -1) {
        // Without a set the client cannot be polled; a set that exists is
        // freed by the next turn, as after any drop.
        printf("Error Accepting Connection - No Socket Set.\n");
        SDLNet_TCP_Close(client);
        return;
    }
    c.client = client;
    printf("Connection Established.\n");
}

void connectionTurn(TCPsocket listener, Connection &c)
{
    if (!c.client) {
        acceptClient(listener, c);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(turnBudget);
    // Only the first command may wait for the network; the rest come from
    // bytes already held, until they run out or the turn's time is spent.
    if (!getCommand(c))
        return;
    do {
        runCommand(c.buffer);
        emptyBuffer(c);
    } while (c.heldStart < c.heldEnd && Clock::now() < deadline && getCommand(c));
}
