// The command set and its scanners entered from any text, for the tests and
// fuzzers: the server only ever hands them commands framed in its own
// buffers, with the slack they may read past the NUL. Each draws on the
// canvas it is given.
#pragma once

#include <string>

#include "commands.h"

// runFramedCommand for any NUL-terminated command, copied first into room
// with the slack; its report goes to standard output.
void runCommand(Canvas &canvas, const char *command);

// Reads the integers of a pixel or rectangle command exactly as
// sscanf(command, "%*s %d %d ...") with count %d's does under glibc: skips
// white space and the first word, then reads count integers into out.
// Returns true when all count were read; anything after them is ignored.
// Takes any NUL-terminated text; scans a copy with the slack, as the
// command set scans in place.
bool scanIntegers(const char *command, int count, int *out);

// Carries out with the reader named the one command at the start of bytes
// when it is in its plain form, as runPlainCommands does; returns the bytes
// it took, its terminator included, or 0 with nothing done. The bytes are
// copied to the end of readable memory, so that a read past them faults.
int runPlainCommand(Canvas &canvas, const std::string &bytes, PlainReader reader);

// Carries out the commands of stream as the reader does, with the reader
// named: those in their plain form read straight from the bytes, at most
// `most` (at least 1) at a time, and each other one framed at its
// terminator and carried out by runCommand. The stream lies at the end of
// readable memory, as in runPlainCommand. Returns how many were read in
// their plain form.
int runStreamAsReader(Canvas &canvas, const std::string &stream, PlainReader reader, int most);

// Carries out each command of stream framed at its terminators (LF, CR,
// NUL; nothing for an empty one) by runCommand, the way the plain form is
// held against.
void runStreamFramed(Canvas &canvas, const std::string &stream);

// Pixel commands in the plain form, `length` bytes of them with their line
// feeds (0, or 12 and more), to put what follows them at any place of the
// reader's blocks.
std::string plainPixels(int length);
