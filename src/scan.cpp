// The scanners of scan.h: pastWord, and scanArguments' integer scan, a fast
// path for a space and one to seven digits read from one word and an exact
// slow path for everything else %d takes.
#include "scan.h"

#include <cstdint>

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

// Reads one integer at p into out as glibc's %d does (white space, a sign
// or none, digits; saturated to a 64-bit long, then modulo 2^32). Returns
// the first character after it, or null where no digit follows.
static const char *scanIntegerSlowly(const char *p, int *out)
{
    // Spaces and leading zeros a word at a time: a word that holds the NUL is
    // never all either, so no word read starts past it.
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

bool scanArguments(const char *p, int count, int *out)
{
    for (int i = 0; i < count; ++i) {
        p = scanInteger(p, &out[i]);
        if (!p)
            return false;
    }
    return true;
}

const char *pastWord(const char *p)
{
    while (*p && !isSpace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}
