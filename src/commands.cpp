#include "commands.h"

#include <cstdint>
#include <cstdio>

#include "canvas.h"
#include "protocol.h"

// A quoted command, bytes with its NUL: each character may grow to 4.
static const size_t quotedSize = protocol::longestCommand * 4 + 1;
using protocol::canvasSize; // canvas pixels in each direction
static const long wholeCanvas = static_cast<long>(canvasSize) * canvasSize; // canvas pixels

size_t quoteCommand(const char *command, char *out, size_t outSize)
{
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(command); *p; ++p) {
        // A byte from the network outside printable ASCII would drive the
        // operator's terminal: C0 and DEL in any terminal, C1 (0x80-0x9f)
        // in an 8-bit one. The backslash is doubled so that a quoted report
        // reads back to exactly the bytes sent: "\\x1b" is four characters,
        // "\x1b" one ESC.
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

// Prints the report named `what` that quotes the command.
static void report(const char *what, const char *command)
{
    char quoted[quotedSize];
    quoteCommand(command, quoted, sizeof quoted);
    printf("%s: \"%s\"\n", what, quoted);
}

// White space as sscanf sees it in the C locale: space, \t \n \v \f \r.
static inline bool isSpace(unsigned char c)
{
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

// The value of c as a decimal digit; above 9 when it is none.
static inline unsigned digitValue(char c)
{
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
}

// 2^63, the largest magnitude strtol takes (as LONG_MIN); one more digit
// past tenth/lastDigit overflows it.
static const uint64_t longLimit = 9223372036854775808ull;
static const uint64_t tenth = longLimit / 10;
static const unsigned lastDigit = longLimit % 10;
// Significant digits that always fit below 2^63: 10^18 - 1 < 2^63 - 1.
static const int safeDigits = 18;

// Reads one integer at p as glibc's %d does: white space skipped, an
// optional sign, then decimal digits, converted as strtol converts them
// (saturating at the range of a 64-bit long) and narrowed to int modulo
// 2^32. Returns the first character after it, or null when no digit follows.
static inline const char *scanInteger(const char *p, int *out)
{
    while (isSpace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    const char *digits = p;
    // Leading zeros add nothing and cannot overflow.
    while (*p == '0')
        ++p;
    // Up to safeDigits significant digits need no overflow check.
    const char *significant = p;
    uint64_t magnitude = 0;
    unsigned digit;
    while ((digit = digitValue(*p)) <= 9 && p - significant < safeDigits) {
        magnitude = magnitude * 10 + digit;
        ++p;
    }
    if (p == digits)
        return nullptr;
    bool overflow = false;
    for (; (digit = digitValue(*p)) <= 9; ++p) {
        if (magnitude > tenth || (magnitude == tenth && digit > lastDigit))
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    uint64_t value; // the long's bits
    if (negative)
        value = overflow ? longLimit : 0 - magnitude;
    else
        value = overflow || magnitude >= longLimit ? longLimit - 1 : magnitude;
    *out = static_cast<int32_t>(static_cast<uint32_t>(value));
    return p;
}

// Reads count integers from p, where the first word has been passed.
static inline bool scanArguments(const char *p, int count, int *out)
{
    for (int i = 0; i < count; ++i) {
        p = scanInteger(p, &out[i]);
        if (!p)
            return false;
    }
    return true;
}

// The first character after the word that starts at p.
static inline const char *pastWord(const char *p)
{
    while (*p && !isSpace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

bool scanIntegers(const char *command, int count, int *out)
{
    const char *p = command;
    while (isSpace(static_cast<unsigned char>(*p)))
        ++p;
    if (!*p)
        return false;
    return scanArguments(pastWord(p), count, out);
}

// Canvas pixels on one axis that a fill from a to b covers, as drawRect
// fills them: a to b when a <= b, else those strictly between; only those
// on the canvas.
static inline long spanOnCanvas(int a, int b)
{
    const long first = a <= b ? a : static_cast<long>(b) + 1;
    const long last = a <= b ? b : static_cast<long>(a) - 1;
    const long low = first > 0 ? first : 0;
    const long high = last < canvasSize - 1 ? last : canvasSize - 1;
    return high >= low ? high - low + 1 : 0;
}

long runCommand(const char *command)
{
    // The first character chooses the command and belongs to the first
    // word, which the scan skips whole ("Pixel" and "P10" are both words);
    // the integers are read from where the word ends, so each character is
    // looked at once.
    int v[7];
    long drawn = 0;
    switch (command[0]) {
    case 'C':
        clearCanvas();
        drawn = wholeCanvas;
        break;
    case 'F':
        presentCanvas();
        drawn = wholeCanvas;
        break;
    case 'P':
        if (scanArguments(pastWord(command + 1), 5, v)) {
            drawRect(v[0], v[1], v[0], v[1], v[2], v[3], v[4]);
            drawn = spanOnCanvas(v[0], v[0]) * spanOnCanvas(v[1], v[1]);
        } else {
            report(protocol::invalidPixel, command);
        }
        break;
    case 'R':
        if (scanArguments(pastWord(command + 1), 7, v)) {
            drawRect(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
            drawn = spanOnCanvas(v[0], v[2]) * spanOnCanvas(v[1], v[3]);
        } else {
            report(protocol::invalidRectangle, command);
        }
        break;
    default:
        report(protocol::unknownCommand, command);
        break;
    }
    return drawn;
}
