// The command set: commands carried out on the canvas, one framed command at
// a time (runFramedCommand) or a run of plain ones straight from the bytes
// received (runPlainCommands), and the quoting of a command in a report.
// Nothing is returned to the client; a command that cannot be carried out
// is reported (reports.h) and skipped. The framing is connection.cpp's, the
// scanners scan.h's and scan_plain.h's.
#pragma once

#include <cstddef>

#include "canvas.h"
#include "reports.h"
#include "scan.h"

// Carries out one NUL-terminated command of 1 to 510 characters: C clears,
// F presents, P sets a pixel, R fills a rectangle; anything else, or bad
// arguments, goes to reports. The NUL needs commandSlack readable bytes after.
void runFramedCommand(const char *command, Canvas &canvas, Reports &reports);

// Carries out, as runFramedCommand would, up to most plain commands (readPlain)
// at bytes while each one's block and the next lie in available; returns how
// many, their bytes in taken. AVX2 where it runs, else SSSE3, else SSE2; none
// off x86-64.
int runPlainCommands(Canvas &canvas, const char *bytes, int available, int most, int &taken);

// The builds of the plain-form reader, one source for each vector unit.
enum class PlainReader { sse2, ssse3, avx2 };

// Whether this build and processor can run the reader.
bool plainReaderPresent(PlainReader reader);

// runPlainCommands with the reader named, which must be present.
int runPlainCommandsWith(PlainReader reader, Canvas &canvas, const char *bytes, int available,
                         int most, int &taken);

// Writes into out (outSize bytes, at least 1) the command as a report quotes
// it: bytes below 0x20 and from 0x7F as \xNN (lowercase), a backslash as \\;
// truncated to fit, never mid-escape. Returns the length written.
size_t quoteCommand(const char *command, char *out, size_t outSize);
