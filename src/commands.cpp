#include "commands.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "canvas.h"
#include "protocol.h"
#include "words.h"

// A quoted command, bytes with its NUL: each character may grow to 4.
static const size_t quotedSize = protocol::longestCommand * 4 + 1;

// A pixel command's five values, x y r g b, and a rectangle command's
// seven, x1 y1 x2 y2 r g b, drawn.
static inline void drawPixelCommand(const int *v)
{
    drawRect(v[0], v[1], v[0], v[1], v[2], v[3], v[4]);
}

static inline void drawRectangleCommand(const int *v)
{
    drawRect(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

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
// Runs of spaces and of leading zeros are passed a word at a time: a word
// that holds the NUL is never all spaces or zeros, so no word read starts
// past it.
static const char *scanIntegerSlowly(const char *p, int *out)
{
    while (loadWord(p) == ones * ' ')
        p += wordBytes;
    while (isSpace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    const char *digits = p;
    // Leading zeros add nothing and cannot overflow.
    while (loadWord(p) == ones * '0')
        p += wordBytes;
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

// The number of leading bytes of w that are decimal digits, 0 to 8. Each
// byte's test may carry into the bytes above it, but only from a byte that
// is no digit, so the first non-digit is found exactly.
static inline int leadingDigits(uint64_t w)
{
    const uint64_t aboveNine = w + ones * (0x80 - '9' - 1); // top bit set from ':' up
    const uint64_t belowZero = w - ones * '0';              // top bit set below '0'
    const uint64_t nonDigits = (aboveNine | belowZero | w) & highBits;
    return nonDigits ? __builtin_ctzll(nonDigits) / 8 : wordBytes;
}

// The value of the first n (1 to 8) bytes of w, all digits: they are moved
// to the top of the word, below them come zeros, and three multiplications
// combine pairs of digits, of two-digit and of four-digit groups.
static inline uint32_t digitsValue(uint64_t w, int n)
{
    uint64_t v = (w << (8 * (wordBytes - n))) & (ones * 0x0f);
    v = (v * (10 * 256 + 1)) >> 8;
    v = ((v & 0x00ff00ff00ff00ffull) * (100 * 65536 + 1)) >> 16;
    v = ((v & 0x0000ffff0000ffffull) * (10000ull * 4294967296ull + 1)) >> 32;
    return static_cast<uint32_t>(v);
}

// scanIntegerSlowly, quickly for what nearly every command has: one space,
// then one to seven digits, which need no sign, wrap or saturation. Reads up
// to a word past p + 1, within the command or its slack.
static inline const char *scanInteger(const char *p, int *out)
{
    if (p[0] == ' ') {
        const uint64_t w = loadWord(p + 1);
        const int n = leadingDigits(w);
        if (n > 0 && n < wordBytes) {
            *out = static_cast<int>(digitsValue(w, n));
            return p + 1 + n;
        }
    }
    return scanIntegerSlowly(p, out);
}

// The bytes looked at at once for a command in its plain form.
static const int plainWindow = 32;
static_assert(plainCommandReach >= plainWindow, "the window is read whole");

// The plain form is found with SSE2, which every x86-64 processor has;
// elsewhere every command takes the framed path.
#ifdef __SSE2__
// Bit i set where byte i of the window at p is a space, and where it is a
// decimal digit.
static inline void classifyWindow(const char *p, uint32_t &spaces, uint32_t &digits)
{
    const __m128i space = _mm_set1_epi8(' '), zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    uint32_t s[2], d[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * half));
        const __m128i offset = _mm_sub_epi8(bytes, zero); // a digit's value, 0..9
        s[half] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, space)));
        d[half] = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset)));
    }
    spaces = s[0] | s[1] << 16;
    digits = d[0] | d[1] << 16;
}

// The n (1 to 4) digits at p, read as one word and moved to its top, with
// zeros below them: as digits' values they are then the number's.
static inline uint64_t alignedDigits(const char *p, int n)
{
    uint32_t w;
    memcpy(&w, p, sizeof w);
    // (4 - n) & 3 is 4 - n for every n that is read; it keeps the shift
    // defined for the others, whose value is not used.
    return (w << (8 * ((4 - n) & 3))) & 0x0f0f0f0fu;
}

// The values of two numbers' aligned digits at once, one in each half of a
// word: digits combined in pairs, then the pairs. No sum reaches the other
// half's bits that are kept.
static inline void twoValues(uint64_t first, uint64_t second, int &a, int &b)
{
    uint64_t v = first | second << 32;
    v = ((v * (10 * 256 + 1)) >> 8) & 0x00ff00ff00ff00ffull;
    v *= 100 * 65536 + 1;
    a = static_cast<int>((v >> 16) & 0xffff);
    b = static_cast<int>(v >> 48);
}

// Marks past every place a command can end within the window, so that a
// count of up to seven spaces never runs out of them.
static const uint64_t sentinels = 0xffull << 40;
static_assert(plainCommandReach >= 40 + 6 + 4, "a sentinel's digits are read too");

// Reads the count integers of a command in its plain form at bytes, whose
// first character is the letter, into out. Returns the length of the
// command without its terminator; 0 where it is not in its plain form or
// does not end within the window.
template <int count> static inline int scanPlain(const char *bytes, int *out)
{
    uint32_t spaces, digits;
    classifyWindow(bytes, spaces, digits);
    // The command ends at the first byte after the letter that is neither.
    const uint32_t others = ~(spaces | digits) & ~1u;
    if (!others)
        return 0;
    const int end = __builtin_ctz(others);
    if (!protocol::isTerminator(bytes[end]))
        return 0;
    const uint32_t before = (1u << end) - 1;
    spaces &= before;
    digits &= before;
    // A space right after the letter, a digit after every space, and no
    // five digits in a row.
    const uint32_t fiveDigits = digits & digits >> 1 & digits >> 2 & digits >> 3 & digits >> 4;
    if (!(spaces & 2u) || (spaces & ~(digits >> 1)) || fiveDigits)
        return 0;
    // Each integer runs from after its space to the next space or the end:
    // its digits are found from the marks' places alone, and read
    // independently of each other.
    const uint64_t endMark = 1ull << end;
    uint64_t marks = spaces | endMark | sentinels;
    int place[count + 1]; // of each space, then of the mark after the last
    for (int i = 0; i <= count; ++i) {
        place[i] = __builtin_ctzll(marks);
        if (i < count)
            marks &= marks - 1;
    }
    auto digitsOf = [&](int i) {
        return alignedDigits(bytes + place[i] + 1, place[i + 1] - place[i] - 1);
    };
    for (int i = 0; i + 1 < count; i += 2)
        twoValues(digitsOf(i), digitsOf(i + 1), out[i], out[i + 1]);
    if (count % 2) {
        int unused;
        twoValues(digitsOf(count - 1), 0, out[count - 1], unused);
    }
    // Exactly count spaces: only the end's mark is left.
    return marks == (endMark | sentinels) ? end : 0;
}

// Carries out the plain command at bytes; returns the bytes it took, or 0.
static inline int runOnePlainCommand(const char *bytes)
{
    int v[7];
    int length;
    switch (bytes[0]) {
    case 'P':
        length = scanPlain<5>(bytes, v);
        if (!length)
            return 0;
        drawPixelCommand(v);
        break;
    case 'R':
        length = scanPlain<7>(bytes, v);
        if (!length)
            return 0;
        drawRectangleCommand(v);
        break;
    default:
        return 0;
    }
    return length + 1;
}

int runPlainCommand(const char *bytes) { return runOnePlainCommand(bytes); }

int runPlainCommands(const char *bytes, int available, int most, int &taken)
{
    int done = 0, at = 0;
    for (int n; done < most && available - at >= plainCommandReach &&
                (n = runOnePlainCommand(bytes + at)) > 0;
         ++done)
        at += n;
    taken = at;
    return done;
}
#else
int runPlainCommand(const char *) { return 0; }

int runPlainCommands(const char *, int, int, int &taken)
{
    taken = 0;
    return 0;
}
#endif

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

static bool scanFramedIntegers(const char *command, int count, int *out)
{
    const char *p = command;
    while (isSpace(static_cast<unsigned char>(*p)))
        ++p;
    if (!*p)
        return false;
    return scanArguments(pastWord(p), count, out);
}

// A NUL-terminated copy of text with the slack after it, which holds digits
// so that a scan that looked past the NUL would show it.
struct FramedCopy {
    std::string bytes;
    explicit FramedCopy(const char *text) : bytes(text)
    {
        bytes += '\0';
        bytes.append(commandSlack, '7');
    }
    const char *command() const { return bytes.c_str(); }
};

bool scanIntegers(const char *command, int count, int *out)
{
    return scanFramedIntegers(FramedCopy(command).command(), count, out);
}

void runCommand(const char *command) { runFramedCommand(FramedCopy(command).command()); }

void runFramedCommand(const char *command)
{
    // The first character chooses the command and belongs to the first
    // word, which the scan skips whole ("Pixel" and "P10" are both words);
    // the integers are read from where the word ends, so each character is
    // looked at once.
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
            report(protocol::invalidPixel, command);
        return;
    case 'R':
        if (scanArguments(pastWord(command + 1), 7, v))
            drawRectangleCommand(v);
        else
            report(protocol::invalidRectangle, command);
        return;
    default:
        report(protocol::unknownCommand, command);
        return;
    }
}
