// The command set: one complete command, as the reader framed it, carried
// out on the canvas. Nothing is returned to the client; a command that cannot
// be carried out is reported on standard output and skipped.
#pragma once

#include <cstddef>

// Carries out one NUL-terminated command of 1 to 510 characters, chosen by
// its first character: C clears, F presents, P sets a pixel, R fills a
// rectangle. Anything else, or arguments that do not scan, is reported.
// Returns the canvas pixels it drew: those a pixel or a rectangle covers on
// the canvas, the whole canvas for C and F (a present copies it), 0 for a
// report.
long runCommand(const char *command);

// Reads the integers of a pixel or rectangle command exactly as
// sscanf(command, "%*s %d %d ...") with count %d's does under glibc: skips
// the first word, then reads count integers into out. Returns true when all
// count were read; anything after them is ignored.
bool scanIntegers(const char *command, int count, int *out);

// Writes into out (outSize bytes, at least 1) the command as a report
// quotes it: each byte outside printable ASCII (below 0x20, and 0x7F to 0xFF)
// as \xNN with lowercase hex, a backslash as \\, every other byte as it
// stands. Truncates to fit, never in the middle of an escape; returns the
// length written.
size_t quoteCommand(const char *command, char *out, size_t outSize);
