// The facts of the protocol a client meets, said once for the server, its
// tests, the benchmark, the tools and the examples: the port, the canvas,
// the longest command, the window's title and the report texts; and the
// way the tools write a fill. No state, no I/O.
#pragma once

#include <cstddef>
#include <cstdio>

namespace protocol {

constexpr int port = 3124; // TCP port the server listens on, on every interface
// The canvas's side, canvas pixels, and the default window's side, screen
// pixels; and the canvas pixels in all.
constexpr int canvasSize = 512;
constexpr long canvasArea = static_cast<long>(canvasSize) * canvasSize;
constexpr int longestCommand = 510; // characters in a command, without its terminator
// The reader's command buffer, bytes: room for one character past the
// longest command, which marks it too long, and the NUL.
constexpr int bufferSize = longestCommand + 2;
// The window's title, which the tools and tests find it by
// (scripts/ci.d/55-vnc.sh reads this line as it stands).
constexpr char windowTitle[] = "Drevik Movra GUI";

// A command ends at a line feed, a carriage return or a zero byte.
constexpr bool isTerminator(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// Report lines, each printed with a line feed after it.
constexpr char established[] = "Connection Established.";
constexpr char closed[] = "Error Reading from Socket - Connection Closed.";
constexpr char tooLong[] = "Error Reading from Socket - Command Too Long.";
constexpr char noSocketSet[] = "Error Accepting Connection - No Socket Set.";
// Followed by " - ", what happened to the window and a full stop, when the
// window goes while the program runs.
constexpr char windowLost[] = "Window Lost";
// Followed by " WIDTH x HEIGHT" in decimal, when the command line sets the
// window's size.
constexpr char displaySize[] = "Setting Display Resolution to";
// The start of a report that quotes a command: the line is the name, then
// `: "`, the quoted command and `"`.
constexpr char invalidPixel[] = "Invalid Pixel Command";
constexpr char invalidRectangle[] = "Invalid Rectangle Command";
constexpr char unknownCommand[] = "Ignoring Unknown Command";

// Room for the text fillCommand writes, bytes with its NUL.
constexpr size_t fillCommandSize = 96;

// Writes into out (fillCommandSize bytes), with no terminator, the command
// the tools send to fill x1..x2 by y1..y2 in (r, g, b): "P x y r g b" where
// the corners are one pixel, else "R x1 y1 x2 y2 r g b". Returns its length.
inline int fillCommand(char *out, int x1, int y1, int x2, int y2, int r, int g, int b)
{
    if (x1 == x2 && y1 == y2)
        return snprintf(out, fillCommandSize, "P %d %d %d %d %d", x1, y1, r, g, b);
    return snprintf(out, fillCommandSize, "R %d %d %d %d %d %d %d", x1, y1, x2, y2, r, g, b);
}

} // namespace protocol
