// The reader of pixel and rectangle commands in their plain form, the form
// nearly every client sends: the received bytes are classified 64 at a time
// into masks of their spaces and digits, once, and every plain command in
// them is read from those masks. Defined in this header so that the command
// set's loop over such commands (commands.cpp) inlines it with the drawing,
// for each vector unit it is built for. Any other command is framed
// (connection.cpp) and scanned by scan.h. What the reader's parts are
// worth: docs/benchmark.md.
#pragma once

#include <cstdint>
#include <cstring>

#ifdef __x86_64__
#include <immintrin.h>
#endif

#include "protocol.h"
#include "scan.h"

// Bytes classified at once, one bit each in a 64-bit mask.
constexpr int plainBlock = 64;
// The bytes the reader keeps classified, from a block's start: that block
// and the next, so that every command that starts in the first has its
// whole window classified, whatever block it ends in.
constexpr int plainSpan = 2 * plainBlock;
// The longest command in the plain form, terminator included: R, then seven
// times a space and four digits, then the terminator.
constexpr int longestPlain = 1 + 7 * 5 + 1;

// Marks, past every place a command in the plain form can end, where an
// integer would start: a count of up to seven integers that runs out of
// spaces meets them, finds no digits there and fails.
constexpr uint64_t plainSentinels = 0xffull << 40;
static_assert(longestPlain < 40, "no command in the plain form reaches the sentinels");
// A command starts in the span's first block; the digits read at the
// seventh sentinel lie within the span.
static_assert(plainBlock - 1 + 46 + 4 <= plainSpan, "a sentinel's digits lie in the span");
static_assert(plainCommandReach == plainSpan, "the reach is the span");

// The vector units, each saying how it gathers a vector of byte comparisons
// into bits; the rest is one source, inlined whole into each build
// (commands.cpp). x86-64 only: elsewhere every command is framed.
#ifdef __x86_64__
namespace plainVector {

// SSE2, which every x86-64 processor has: 16 bytes at once.
struct Sse2 {
    typedef char Bytes __attribute__((vector_size(16)));
    __attribute__((always_inline)) static uint32_t bits(const Bytes &set)
    {
        return static_cast<uint32_t>(__builtin_ia32_pmovmskb128(set));
    }
};

// AVX2: 32 bytes at once, for a build of the reader with AVX2 on.
struct Avx2 {
    typedef char Bytes __attribute__((vector_size(32)));
#ifdef __clang__
    // clang takes a builtin only where the function it is written in has
    // its vector unit: a call of its own.
    __attribute__((target("avx2"))) static uint32_t bits(const Bytes &set)
    {
        return static_cast<uint32_t>(__builtin_ia32_pmovmskb256(set));
    }
#else
    // GCC takes it where it is expanded: inlined into the AVX2 build.
    __attribute__((always_inline)) static uint32_t bits(const Bytes &set)
    {
        return static_cast<uint32_t>(__builtin_ia32_pmovmskb256(set));
    }
#endif
};

} // namespace plainVector

// The masks of a block: bit i set where byte i is a space, and where it is
// a decimal digit.
struct PlainMasks {
    uint64_t spaces, digits;
};

// Classifies the plainBlock bytes at p with the vector unit V.
template <class V> __attribute__((always_inline)) inline PlainMasks classifyBlock(const char *p)
{
    typedef typename V::Bytes Bytes;
    // The same bytes unsigned, which wrap where they are moved.
    typedef unsigned char Unsigned __attribute__((vector_size(sizeof(Bytes))));
    constexpr int width = sizeof(Bytes);
    // Moved by '0' + 128, the digits are the ten smallest signed bytes, so
    // that one signed comparison finds them (char is signed on x86).
    constexpr unsigned char shift = '0' + 128;
    constexpr char pastNine = -128 + 10;
    PlainMasks m = {0, 0};
    for (int at = 0; at < plainBlock; at += width) {
        Bytes b;
        memcpy(&b, p + at, sizeof b);
        const Bytes spaces = b == ' ',
                    digits =
                        reinterpret_cast<Bytes>(reinterpret_cast<Unsigned>(b) - shift) < pastNine;
        m.spaces |= static_cast<uint64_t>(V::bits(spaces)) << at;
        m.digits |= static_cast<uint64_t>(V::bits(digits)) << at;
    }
    return m;
}

// What digitShifts gives a width of no integer of one to four digits: a bit
// that no good shift (0 to 24) has, so that ORing the shifts tells.
constexpr uint32_t badWidth = 256;
constexpr int widths = 64; // a width is below 64, a difference of bit places
// For a width (an integer's digits and the byte after them), the shift up of
// its four bytes that puts its last digit at the top: 8 x (5 - width) for
// width 2 to 5 (one to four digits), badWidth for any other.
struct DigitShifts {
    uint32_t of[widths];
    constexpr DigitShifts() : of()
    {
        for (int width = 0; width < widths; ++width)
            of[width] = width >= 2 && width <= 5 ? 8 * static_cast<uint32_t>(5 - width) : badWidth;
    }
};
constexpr DigitShifts digitShifts;

// The word of four bytes at p shifted up by shift & 31 bits: an integer's
// digits at p moved to its top, with those past them shifted out.
inline uint32_t alignedDigits(const char *p, uint32_t shift)
{
    uint32_t w;
    memcpy(&w, p, sizeof w);
    return w << (shift & 31);
}

// The value of one integer's aligned digits: digits combined in pairs
// (10a + b), then the pairs (100a + b), in one 32-bit word.
inline int oneValue(uint32_t aligned)
{
    uint32_t v = aligned & 0x0f0f0f0fu;
    v = ((v * (10 * 256 + 1)) >> 8) & 0x00ff00ffu;
    return static_cast<int>((v * (100 * 65536 + 1)) >> 16);
}

// The values of four integers' aligned digits, two in each word, into
// out[0..3]: digits widened to 16 bits, combined in pairs (10a + b), then
// the pairs (100a + b), with SSE2's multiply-adds.
inline void fourValues(uint64_t first, uint64_t second, int *out)
{
    const __m128i digits =
        _mm_and_si128(_mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(first)),
                                         _mm_cvtsi64_si128(static_cast<long long>(second))),
                      _mm_set1_epi8(0x0f));
    const __m128i zero = _mm_setzero_si128(), tens = _mm_set1_epi32(1 << 16 | 10),
                  hundreds = _mm_set1_epi32(1 << 16 | 100);
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(digits, zero), tens),
                                          _mm_madd_epi16(_mm_unpackhi_epi8(digits, zero), tens));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_madd_epi16(pairs, hundreds));
}

// The classified bytes ahead of the reader: bit i of the lo masks for byte
// base + i, of the hi masks for byte base + plainBlock + i.
struct PlainSpanMasks {
    unsigned base;
    PlainMasks lo, hi;
};

// The 64 bits of lo's and hi's from bit off (0 to 63) of lo on. hi is
// shifted in two steps, so that no shift reaches 64.
inline uint64_t window(uint64_t lo, uint64_t hi, unsigned off)
{
    return lo >> off | (hi << 1) << (63 - off);
}

// Reads the command at p in plain form (letter, count times a space and 1 to
// 4 digits, terminator), masks from p on: its length without the terminator,
// integers in out (room for count + 1), or 0 where not. Reads to p + 63.
template <int count> __attribute__((always_inline)) inline int
readPlain(const char *p, uint64_t spaces, uint64_t digits, int *out)
{
    // The command ends at the first byte after the letter that is neither;
    // bit 63 stops a window of nothing else. A command whose integers all
    // fit ends before bit 37, but one that ends later fails below anyway.
    const uint64_t others = ~(spaces | digits | 1) | 1ull << 63;
    const int end = __builtin_ctzll(others);
    if (!protocol::isTerminator(p[end]))
        return 0;
    // An integer starts after each space and after it, the next starts or
    // the command ends, so the marks' places alone give each integer's
    // digits, and the integers are read independently of each other.
    uint64_t starts = (spaces & ((1ull << end) - 1)) << 1 | 2ull << end | plainSentinels;
    const uint64_t first = static_cast<uint64_t>(__builtin_ctzll(starts));
    uint64_t start = first;
    uint32_t bad = 0;
    uint64_t pairs[4] = {0, 0, 0, 0}; // the aligned digits, two integers in each
    for (int i = 0; i < count; ++i) {
        starts &= starts - 1;
        const uint64_t next = static_cast<uint64_t>(__builtin_ctzll(starts));
        const uint32_t shift = digitShifts.of[next - start];
        bad |= shift;
        const uint64_t aligned = alignedDigits(p + start, shift);
        start = next;
        pairs[i / 2] |= aligned << (32 * (i % 2));
    }
    fourValues(pairs[0], pairs[1], out);
    if (count == 5)
        out[4] = oneValue(static_cast<uint32_t>(pairs[2]));
    else
        fourValues(pairs[2], pairs[3], out + 4);
    // A space right after the letter, every integer one to four digits, and
    // exactly count spaces: the last integer ends where the command does.
    return first == 2 && bad < badWidth && start == static_cast<uint64_t>(end) + 1 ? end : 0;
}

// Commands read before they are carried out: the reading keeps its state
// in registers, and the drawing has them to itself after it.
constexpr int plainBatch = 32;

// Reads with V up to most plain commands that follow each other at bytes,
// while each one's block and the next lie within available, handing each to
// carryOut(5 for P or 7 for R, values); returns how many, their bytes in taken.
template <class V, class CarryOut> __attribute__((always_inline)) inline int
readPlainCommands(const char *bytes, int available, int most, int &taken, CarryOut &&carryOut)
{
    int done = 0;
    unsigned at = 0;
    if (available >= plainSpan) {
        const unsigned held = static_cast<unsigned>(available);
        PlainSpanMasks m = {0, classifyBlock<V>(bytes), classifyBlock<V>(bytes + plainBlock)};
        struct Read {
            int count, v[8];
        } read[plainBatch];
        for (bool more = true; more && done < most;) {
            const int limit = most - done < plainBatch ? most - done : plainBatch;
            int n = 0;
            for (; n < limit; ++n) {
                if (at - m.base >= plainBlock) {
                    // No command is longer than a block: it starts in the
                    // next.
                    if (m.base + plainBlock + plainSpan > held)
                        break;
                    m.base += plainBlock;
                    m.lo = m.hi;
                    m.hi = classifyBlock<V>(bytes + m.base + plainBlock);
                }
                const unsigned off = at - m.base;
                const char *p = bytes + at;
                const uint64_t spaces = window(m.lo.spaces, m.hi.spaces, off),
                               digits = window(m.lo.digits, m.hi.digits, off);
                int length;
                if (*p == 'P')
                    length = readPlain<5>(p, spaces, digits, read[n].v), read[n].count = 5;
                else if (*p == 'R')
                    length = readPlain<7>(p, spaces, digits, read[n].v), read[n].count = 7;
                else
                    length = 0;
                if (!length)
                    break;
                at += static_cast<unsigned>(length) + 1;
            }
            for (int i = 0; i < n; ++i)
                carryOut(read[i].count, read[i].v);
            done += n;
            more = n == limit;
        }
    }
    taken = static_cast<int>(at);
    return done;
}
#endif
