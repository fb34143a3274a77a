// The command set (commands.h): C clears, F presents, P sets a pixel, R fills
// a rectangle (runFramedCommand); the pixel and rectangle commands read
// straight from the bytes received where they are in their plain form, with a
// build of that reader for SSE2, for SSSE3 and for AVX2; and the reports that
// quote a command that cannot be carried out. The framing is connection.cpp's, the
// scanning scan.cpp's and scan_plain.h's, the drawing canvas.cpp's.
#include "commands.h"

#include <cstdio>

#include "canvas.h"
#include "protocol.h"
#include "scan_plain.h"

// A quoted command, bytes with its NUL: each character may grow to 4.
static const size_t quotedSize = protocol::longestCommand * 4 + 1;
static_assert(sizeof protocol::invalidRectangle + sizeof ": \"\"" + quotedSize <= longestReport,
              "the longest quoted report is cut");

// A pixel command's five values, x y r g b, and a rectangle command's
// seven, x1 y1 x2 y2 r g b, drawn.
static inline void drawPixelCommand(Canvas &canvas, const int *v)
{
    drawPixel(canvas, v[0], v[1], v[2], v[3], v[4]);
}

static inline void drawRectangleCommand(Canvas &canvas, const int *v)
{
    drawRect(canvas, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

// Reports the command, quoted, under the name what, once the canvas settles.
static void reportCommand(Canvas &canvas, Reports &reports, const char *what, const char *command);

void runFramedCommand(const char *command, Canvas &canvas, Reports &reports)
{
    // The first character chooses the command; the rest of its word is
    // skipped ("Pixel" and "P10" are both words), and the integers are read
    // from where the word ends, each character looked at once.
    int v[7];
    switch (command[0]) {
    case 'C':
        clearCanvas(canvas);
        return;
    case 'F':
        presentCanvas(canvas);
        return;
    case 'P':
        if (scanArguments(pastWord(command + 1), 5, v))
            drawPixelCommand(canvas, v);
        else
            reportCommand(canvas, reports, protocol::invalidPixel, command);
        return;
    case 'R':
        if (scanArguments(pastWord(command + 1), 7, v))
            drawRectangleCommand(canvas, v);
        else
            reportCommand(canvas, reports, protocol::invalidRectangle, command);
        return;
    default:
        reportCommand(canvas, reports, protocol::unknownCommand, command);
        return;
    }
}

#ifdef __x86_64__
// A plain command's values, each where plainValue puts it, drawn: a pixel's
// from the loop of runPlainCommandsFrom, a rectangle's as a call of its own,
// so that the loop keeps its registers for the pixel.
static inline void drawPlainPixel(Canvas &canvas, const int *v)
{
    using plainVector::plainValue;
    drawPixel(canvas, v[plainValue(0)], v[plainValue(1)], v[plainValue(2)], v[plainValue(3)],
              v[plainValue(4)]);
}

__attribute__((noinline)) static void drawPlainRectangle(Canvas &canvas, const int *v)
{
    using plainVector::plainValue;
    drawRect(canvas, v[plainValue(0)], v[plainValue(1)], v[plainValue(2)], v[plainValue(3)],
             v[plainValue(4)], v[plainValue(5)], v[plainValue(6)]);
}

// readPlainBatch for SSE2, for SSSE3, and for AVX2 with BMI1 and BMI2 for
// the bit work: each with every call inlined into it (flatten), and kept a
// function of its own (noinline) so that it stays so wherever it is called
// from.
__attribute__((noinline, flatten)) static int readPlainBatchSse2(PlainRun &run, int limit,
                                                                 PlainCommand *read)
{
    return readPlainBatch<plainVector::Sse2>(run, limit, read);
}

__attribute__((target("ssse3"), noinline, flatten)) static int
readPlainBatchSsse3(PlainRun &run, int limit, PlainCommand *read)
{
    return readPlainBatch<plainVector::Ssse3>(run, limit, read);
}

__attribute__((target("avx2,bmi,bmi2"), noinline, flatten)) static int
readPlainBatchAvx2(PlainRun &run, int limit, PlainCommand *read)
{
    return readPlainBatch<plainVector::Avx2>(run, limit, read);
}

// A build of readPlainBatch.
typedef int (*PlainBatchReader)(PlainRun &run, int limit, PlainCommand *read);

static PlainBatchReader batchReaderOf(PlainReader reader)
{
    switch (reader) {
    case PlainReader::avx2:
        return readPlainBatchAvx2;
    case PlainReader::ssse3:
        return readPlainBatchSsse3;
    case PlainReader::sse2:
        break;
    }
    return readPlainBatchSse2;
}

// runPlainCommands with the build readBatch: each batch read by a call, and
// its commands drawn in a loop. Not flattened: drawPixel inlined whole would
// hold the pixel's values across the calls of its fallback to drawRect, at
// more cost than the call to its pending write that the compiler makes
// instead, linking with interprocedural optimisation (docs/benchmark.md).
__attribute__((noinline)) static int runPlainCommandsFrom(PlainBatchReader readBatch,
                                                          Canvas &canvas, const char *bytes,
                                                          int available, int most, int &taken)
{
    const auto carryOut = [&canvas](int count, const int *v) __attribute__((always_inline))
    {
        if (count == 5)
            drawPlainPixel(canvas, v);
        else
            drawPlainRectangle(canvas, v);
    };
    return runPlainBatches(bytes, available, most, taken, readBatch, carryOut);
}

bool plainReaderPresent(PlainReader reader)
{
    switch (reader) {
    case PlainReader::sse2:
        return true;
    case PlainReader::ssse3:
        return __builtin_cpu_supports("ssse3");
    case PlainReader::avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2");
    }
    return false;
}

int runPlainCommandsWith(PlainReader reader, Canvas &canvas, const char *bytes, int available,
                         int most, int &taken)
{
    return runPlainCommandsFrom(batchReaderOf(reader), canvas, bytes, available, most, taken);
}

// The build that runPlainCommands takes, chosen once at start-up: the one
// of the widest vector unit the processor has.
static PlainReader bestPlainReader()
{
    __builtin_cpu_init();
    for (PlainReader reader : {PlainReader::avx2, PlainReader::ssse3})
        if (plainReaderPresent(reader))
            return reader;
    return PlainReader::sse2;
}
static const PlainBatchReader chosenBatchReader = batchReaderOf(bestPlainReader());

// The build chosen at start-up: a load a call, and an indirect call a batch.
int runPlainCommands(Canvas &canvas, const char *bytes, int available, int most, int &taken)
{
    return runPlainCommandsFrom(chosenBatchReader, canvas, bytes, available, most, taken);
}
#else
bool plainReaderPresent(PlainReader) { return false; }

int runPlainCommandsWith(PlainReader, Canvas &, const char *, int, int, int &taken)
{
    taken = 0;
    return 0;
}

int runPlainCommands(Canvas &, const char *, int, int, int &taken)
{
    taken = 0;
    return 0;
}
#endif

size_t quoteCommand(const char *command, char *out, size_t outSize)
{
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(command); *p; ++p) {
        // Outside printable ASCII a byte could drive the operator's
        // terminal; the backslash is doubled so that a report reads back to
        // exactly the bytes sent (docs/design.md, The command set).
        if (*p < 0x20 || *p >= 0x7f) {
            if (n + 4 >= outSize)
                break;
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = hex[*p >> 4];
            out[n++] = hex[*p & 0xf];
        } else if (*p == '\\') {
            if (n + 2 >= outSize)
                break;
            out[n++] = '\\';
            out[n++] = '\\';
        } else {
            if (n + 1 >= outSize)
                break;
            out[n++] = static_cast<char>(*p);
        }
    }
    out[n] = '\0';
    return n;
}

static void reportCommand(Canvas &canvas, Reports &reports, const char *what, const char *command)
{
    char quoted[quotedSize];
    quoteCommand(command, quoted, sizeof quoted);
    char line[longestReport];
    snprintf(line, sizeof line, "%s: \"%s\"", what, quoted);
    // A report follows what the window shows of the commands before it.
    settleCanvas(canvas);
    report(reports, line);
}
