// The command set (commands.h): C clears, F presents, P sets a pixel, R fills
// a rectangle (runFramedCommand); the pixel and rectangle commands read
// straight from the bytes received where they are in their plain form, with a
// build of that reader for SSE2 and one for AVX2; and the reports that quote
// a command that cannot be carried out. The framing is connection.cpp's, the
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
static inline void drawPixelCommand(const int *v) { drawPixel(v[0], v[1], v[2], v[3], v[4]); }

static inline void drawRectangleCommand(const int *v)
{
    drawRect(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

// Reports the command, quoted, under the name what, once the canvas settles.
static void reportCommand(Reports &reports, const char *what, const char *command);

void runFramedCommand(const char *command, Reports &reports)
{
    // The first character chooses the command; the rest of its word is
    // skipped ("Pixel" and "P10" are both words), and the integers are read
    // from where the word ends, each character looked at once.
    int v[7];
    switch (command[0]) {
    case 'C':
        clearCanvas();
        return;
    case 'F':
        presentCanvas();
        return;
    case 'P':
        if (scanArguments(pastWord(command + 1), 5, v))
            drawPixelCommand(v);
        else
            reportCommand(reports, protocol::invalidPixel, command);
        return;
    case 'R':
        if (scanArguments(pastWord(command + 1), 7, v))
            drawRectangleCommand(v);
        else
            reportCommand(reports, protocol::invalidRectangle, command);
        return;
    default:
        reportCommand(reports, protocol::unknownCommand, command);
        return;
    }
}

#ifdef __x86_64__
// runPlainCommands with the vector unit V: the reader and each command's
// drawing in one loop, with no call between them once the program is
// linked with interprocedural optimisation.
template <class V> __attribute__((always_inline)) static inline int
runPlainCommandsOn(const char *bytes, int available, int most, int &taken)
{
    const auto carryOut = [](int count, const int *v) __attribute__((always_inline))
    {
        if (count == 5)
            drawPixelCommand(v);
        else
            drawRectangleCommand(v);
    };
    return readPlainCommands<V>(bytes, available, most, taken, carryOut);
}

// runPlainCommandsOn for SSE2, and for AVX2 with BMI1 and BMI2 for the bit
// work: each with every call inlined into it (flatten), and kept a function
// of its own (noinline) so that it stays so wherever it is called from.
__attribute__((noinline, flatten)) static int runPlainCommandsSse2(const char *bytes, int available,
                                                                   int most, int &taken)
{
    return runPlainCommandsOn<plainVector::Sse2>(bytes, available, most, taken);
}

__attribute__((target("avx2,bmi,bmi2"), noinline, flatten)) static int
runPlainCommandsAvx2(const char *bytes, int available, int most, int &taken)
{
    return runPlainCommandsOn<plainVector::Avx2>(bytes, available, most, taken);
}

bool plainReaderPresent(PlainReader reader)
{
    switch (reader) {
    case PlainReader::sse2:
        return true;
    case PlainReader::avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2");
    }
    return false;
}

int runPlainCommandsWith(PlainReader reader, const char *bytes, int available, int most, int &taken)
{
    return reader == PlainReader::avx2 ? runPlainCommandsAvx2(bytes, available, most, taken)
                                       : runPlainCommandsSse2(bytes, available, most, taken);
}

// The build that runPlainCommands takes, chosen once at start-up: AVX2
// where the processor has it, else SSE2.
static PlainReader bestPlainReader()
{
    __builtin_cpu_init();
    return plainReaderPresent(PlainReader::avx2) ? PlainReader::avx2 : PlainReader::sse2;
}
static const PlainReader chosenPlainReader = bestPlainReader();

// The build chosen at start-up, at a load and a test a call.
int runPlainCommands(const char *bytes, int available, int most, int &taken)
{
    return runPlainCommandsWith(chosenPlainReader, bytes, available, most, taken);
}
#else
bool plainReaderPresent(PlainReader) { return false; }

int runPlainCommandsWith(PlainReader, const char *, int, int, int &taken)
{
    taken = 0;
    return 0;
}

int runPlainCommands(const char *, int, int, int &taken)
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

static void reportCommand(Reports &reports, const char *what, const char *command)
{
    char quoted[quotedSize];
    quoteCommand(command, quoted, sizeof quoted);
    char line[longestReport];
    snprintf(line, sizeof line, "%s: \"%s\"", what, quoted);
    // A report follows what the window shows of the commands before it.
    settleCanvas();
    report(reports, line);
}
