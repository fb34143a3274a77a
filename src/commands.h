// The command set: one complete command, as the reader framed it, carried
// out on the canvas. Nothing is returned to the client; a command that cannot
// be carried out is reported on standard output and skipped.
#pragma once

#include <cstddef>

// Bytes after a framed command's NUL that the parser may read, a word's
// worth; what they hold never changes the result. The reader's buffers
// keep this much room past their end.
constexpr int commandSlack = 8;

// Carries out one NUL-terminated command of 1 to 510 characters, chosen by
// its first character: C clears, F presents, P sets a pixel, R fills a
// rectangle. Anything else, or arguments that do not scan, is reported.
// The NUL must be followed by commandSlack readable bytes, as it is where
// the reader frames commands. What it hands the renderer, the canvas counts
// (takeCanvasWork).
void runFramedCommand(const char *command);

// The most bytes runPlainCommand reads.
constexpr int plainCommandReach = 56;

// Carries out the command at bytes, as runFramedCommand would once it is
// framed, when it is a pixel or rectangle command in its plain form: "P" or
// "R", then five or seven integers, each a space and one to four digits,
// then at once a terminator, within 32 bytes. Returns the bytes it took,
// its terminator included; 0, with nothing done, for anything else. Reads
// plainCommandReach bytes, which need not be framed: the reader tries this
// on what it holds before it looks for the terminator, so that a command in
// the form nearly every client sends is read in one pass. Without SSE2 it
// takes nothing, and every command is framed.
int runPlainCommand(const char *bytes);

// runPlainCommand on the commands that follow each other at bytes, of which
// available bytes may be read, until one is not in its plain form, fewer
// than plainCommandReach bytes are left, or `most` are carried out. Returns
// how many were carried out; the bytes they took go to taken.
int runPlainCommands(const char *bytes, int available, int most, int &taken);

// runFramedCommand for any NUL-terminated command, copied first into room
// with the slack.
void runCommand(const char *command);

// Reads the integers of a pixel or rectangle command exactly as
// sscanf(command, "%*s %d %d ...") with count %d's does under glibc: skips
// the first word, then reads count integers into out. Returns true when all
// count were read; anything after them is ignored. Takes any NUL-terminated
// text; scans a copy with slack, as runFramedCommand scans in place.
bool scanIntegers(const char *command, int count, int *out);

// Writes into out (outSize bytes, at least 1) the command as a report
// quotes it: each byte outside printable ASCII (below 0x20, and 0x7F to 0xFF)
// as \xNN with lowercase hex, a backslash as \\, every other byte as it
// stands. Truncates to fit, never in the middle of an escape; returns the
// length written.
size_t quoteCommand(const char *command, char *out, size_t outSize);
