// The command set and its scanners entered from any text, for the tests and
// fuzzers: the server only ever hands them commands framed in its own
// buffers, with the slack they may read past the NUL.
#pragma once

// runFramedCommand for any NUL-terminated command, copied first into room
// with the slack; its report goes to standard output.
void runCommand(const char *command);

// Reads the integers of a pixel or rectangle command exactly as
// sscanf(command, "%*s %d %d ...") with count %d's does under glibc: skips
// white space and the first word, then reads count integers into out.
// Returns true when all count were read; anything after them is ignored.
// Takes any NUL-terminated text; scans a copy with the slack, as the
// command set scans in place.
bool scanIntegers(const char *command, int count, int *out);

// Carries out the one command at bytes when it is in its plain form, as
// runPlainCommands does; returns the bytes it took, its terminator
// included, or 0 with nothing done. Reads plainCommandReach bytes.
int runPlainCommand(const char *bytes);
