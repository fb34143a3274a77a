// movra-send's side of the connection once it is made: the inputs sent over
// it, and its end, which is the only sign that the server read everything.
#pragma once

#include "send_input.h"
#include "send_progress.h"

namespace movraSend {

// The connection, and what has been seen of the server's side of it.
struct Link {
    int sock = -1;
    // Bytes the server's host has not acknowledged, our end of the stream
    // counting as one, when last looked at; -1 when the kernel cannot say.
    long long unacknowledged = 0;
    // The last time the server took something: bytes written, bytes
    // acknowledged, or its end of the stream. Reading an input stops the
    // clock: only waits for the server count towards the timeout.
    Clock::time_point lastTaken{};
    bool serverEnded = false;        // the server's end of the stream has arrived
    bool serverSent = false;         // the server has sent bytes, which movra never does
    Clock::time_point readAgainAt{}; // bytes from the server are read no sooner
    bool stallToldTaken = false;     // a stall has been explained, while bytes were unacknowledged
    bool stallToldDelivered = false; // ... and once all of them were
};

// Opens the input now and closes it after. Each piece is checked before it
// is sent: a picture given as commands is refused before any of it goes, a
// command too long before its 511th character goes, and the end of the
// connection then drops the part the server holds. For a regular file that
// was found before connecting; any other input is read only here.
void sendInput(Link &link, const Input &in, Totals &totals);

// Shuts our side and returns only once the server has read everything: its
// orderly end of the stream has come and its host has acknowledged every
// byte and our end. A reset, before or after its end, is a loss: the
// server closed with bytes unread, or before they arrived.
void finish(Link &link, Totals &totals);

} // namespace movraSend
