// The command channel: one client at a time on the listener, its byte stream
// framed into commands that the command set carries out.
//
// A command ends at a line feed, a carriage return or a zero byte, which is
// not part of it; a terminator with nothing before it is dropped, so empty
// lines and the LF of a CR LF are ignored. A command has at most 510
// characters: once 511 have collected, the next byte (or the end of the
// stream) drops the client.
#pragma once

#include <SDL/SDL_net.h>

#include "commands.h"
#include "protocol.h"

using protocol::bufferSize; // command buffer, bytes, with its NUL
// Bytes taken from the socket in one receive. Against 64 KiB: a quarter of
// the polls and receives, and pixel commands read about 1.1 times as fast.
const int readAheadSize = 262144;
const int pollTimeout = 100; // longest wait for the client, ms
const int turnBudget = 5;    // work in one connection turn, ms, so window events stay answered

// The state of the channel between turns. main owns it; a dropped client
// takes its unfinished command and the bytes held for it along.
// A command that lies whole in held is carried out where it lies, its
// terminator overwritten with a NUL; only one that straddles the end of a
// receive is assembled in buffer. Both have room for the parser's slack.
struct Connection {
    TCPsocket client = nullptr;     // null while no client is connected
    SDLNet_SocketSet set = nullptr; // holds client; freed on the first turn after a drop
    // The start of a command that straddles receives, NUL-terminated.
    char buffer[bufferSize + commandSlack] = {};
    int length = 0; // characters in buffer
    // Received but not yet framed: held[heldStart..heldEnd).
    char held[readAheadSize + commandSlack] = {};
    int heldStart = 0;
    int heldEnd = 0;
};

// One pass's share of the channel. Without a client: frees the previous
// client's socket set and accepts without waiting. With one: waits at most
// pollTimeout for bytes when none are held, then carries out the commands
// they complete, in order, for at most about turnBudget.
void connectionTurn(TCPsocket listener, Connection &connection);
