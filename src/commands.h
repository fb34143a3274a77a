// The command set: one complete command, as the reader framed it, carried
// out on the canvas. Nothing is returned to the client; a command that cannot
// be carried out is reported on standard output and skipped. Its integers
// are read by the scanners of scan.h.
#pragma once

#include <cstddef>

#include "reports.h"
#include "scan.h"

// Carries out one NUL-terminated command of 1 to 510 characters, chosen by
// its first character: C clears, F presents, P sets a pixel, R fills a
// rectangle. Anything else, or arguments that do not scan, is reported to
// reports.
// The NUL must be followed by commandSlack readable bytes, as it is where
// the reader frames commands. What it hands the renderer, the canvas counts
// (takeCanvasWork).
void runFramedCommand(const char *command, Reports &reports);

// Carries out the commands that follow each other at bytes, of which
// available bytes may be read, as runFramedCommand would once each is
// framed, while each is a pixel or rectangle command in its plain form (see
// readPlain in scan_plain.h), at least plainCommandReach bytes are held from
// its start, and fewer than `most` are carried out. The bytes need not be
// framed: the reader tries this on what it holds before it looks for a
// terminator, so that commands in the form nearly every client sends are
// read in one pass. Returns how many were carried out; the bytes they took,
// terminators included, go to taken. Reads with AVX2 where the processor
// has it, else with SSE2; built for another processor than x86-64 it
// carries out none, and every command is framed.
int runPlainCommands(const char *bytes, int available, int most, int &taken);

// The builds of the plain-form reader, one source for each vector unit.
enum class PlainReader { sse2, avx2 };

// Whether this build and processor can run the reader.
bool plainReaderPresent(PlainReader reader);

// runPlainCommands with the reader named, which must be present.
int runPlainCommandsWith(PlainReader reader, const char *bytes, int available, int most,
                         int &taken);

// Writes into out (outSize bytes, at least 1) the command as a report
// quotes it: each byte outside printable ASCII (below 0x20, and 0x7F to 0xFF)
// as \xNN with lowercase hex, a backslash as \\, every other byte as it
// stands. Truncates to fit, never in the middle of an escape; returns the
// length written.
size_t quoteCommand(const char *command, char *out, size_t outSize);
