// The scanner of a pixel or rectangle command in its plain form, the form
// nearly every client sends: defined in this header so that the command
// set's loop over such commands, the reader's fast path, inlines it.
#pragma once

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "protocol.h"
#include "scan.h"

// The bytes looked at at once for a command in its plain form.
constexpr int plainWindow = 32;
static_assert(plainCommandReach >= plainWindow, "the window is read whole");

// The plain form is found with SSE2, which every x86-64 processor has;
// elsewhere every command takes the framed path.
#ifdef __SSE2__
// Bit i set where byte i of the window at p is a space, and where it is a
// decimal digit.
inline void classifyWindow(const char *p, uint32_t &spaces, uint32_t &digits)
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
inline uint64_t alignedDigits(const char *p, int n)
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
inline void twoValues(uint64_t first, uint64_t second, int &a, int &b)
{
    uint64_t v = first | second << 32;
    v = ((v * (10 * 256 + 1)) >> 8) & 0x00ff00ff00ff00ffull;
    v *= 100 * 65536 + 1;
    a = static_cast<int>((v >> 16) & 0xffff);
    b = static_cast<int>(v >> 48);
}

// Marks past every place a command can end within the window, so that a
// count of up to seven spaces never runs out of them.
constexpr uint64_t sentinels = 0xffull << 40;
static_assert(plainCommandReach >= 40 + 6 + 4, "a sentinel's digits are read too");

// Reads the count (5 or 7) integers of a pixel or rectangle command in its
// plain form at bytes, whose first character is its letter, into out: the
// letter, then count integers, each a space and one to four digits, then at
// once a terminator, within 32 bytes. Returns the length of the command
// without its terminator; 0 where it is not in its plain form. Reads
// plainCommandReach bytes, which need not be framed. Without SSE2 it finds
// no command in its plain form.
template <int count> inline int scanPlain(const char *bytes, int *out)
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
#else
template <int count> inline int scanPlain(const char *, int *) { return 0; }
#endif
