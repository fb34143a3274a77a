// The vector units of the plain-form reader (scan_plain.h): how each gathers
// a vector of byte comparisons into bits, and how each reads a command's
// integers once its spaces and its end are known. SSE2, which every x86-64
// processor has, loads each integer's digits on their own; SSSE3 and AVX2
// gather all the digits of a command at once with byte shuffles and value
// them together. Each unit's functions are inlined into the build of the
// reader for that unit (commands.cpp), whose vector unit they need. x86-64
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "scan_plain_table.h"

// Marks past every place a command in the plain form can end, where SSE2's
// reading takes an integer to start and the searches without BMI1 a space
// to be: a count of up to seven integers that runs out of spaces meets them
// and fails, and every such search finds one.
constexpr uint64_t plainSentinels = 0xffull << 40;

namespace plainVector {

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

// The bit searches of a unit without BMI1, which has no search defined on
// no bit set: every search has a mark to stop it, past the last bit of a
// window for the end and past every place a command in the plain form can
// end for its spaces.
struct MarkedSearches {
    static constexpr uint64_t endMark = 1ull << 63, spaceMarks = plainSentinels;
    // The place of the lowest bit set in bits, which holds a mark.
    __attribute__((always_inline)) static uint64_t lowest(uint64_t bits)
    {
        return static_cast<uint64_t>(__builtin_ctzll(bits));
    }
    // The bits of bits below bit n (0 to 63).
    __attribute__((always_inline)) static uint64_t below(uint64_t bits, uint64_t n)
    {
        return bits & ((1ull << n) - 1);
    }
};

// SSE2: 16 bytes compared at once, and each integer's digits loaded on their
// own.
struct Sse2 : MarkedSearches {
    typedef char Bytes __attribute__((vector_size(16)));
    __attribute__((always_inline)) static uint32_t bits(const Bytes &set)
    {
        return static_cast<uint32_t>(__builtin_ia32_pmovmskb128(set));
    }

    // Reads the count integers of the command at p into out (room for 8,
    // each where plainValue puts it, and 0 in value 3, where none goes),
    // from the window of its spaces (bit i for byte i) and its end; false
    // where they are not in the plain form. Reads to p + 50.
    template <int count> __attribute__((always_inline)) static bool
    read(const char *p, uint64_t spaces, uint64_t end, int *out, const PlainTable *)
    {
        // An integer starts after each space and after it, the next starts
        // or the command ends, so the marks' places alone give each
        // integer's digits, and the integers are read independently of each
        // other.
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
            const int value = plainValue(i);
            pairs[value / 2] |= aligned << (32 * (value % 2));
        }
        fourValues(pairs[0], pairs[1], out);
        fourValues(pairs[2], pairs[3], out + 4);
        // A space right after the letter, every integer one to four digits,
        // and exactly count spaces: the last integer ends where the command
        // does.
        return first == 2 && bad < badWidth && start == end + 1;
    }
};

// The places of a command's separators, in bytes from its letter: byte i
// the space before integer i (i < count), byte count the end; their steps,
// each place less the one before it (byte 0 less 0); and the place of the
// space before integer 3, where the second lane's digits start (below).
struct Places {
    __m128i at, steps;
    uint64_t third;
};

// The places of the separators of a command of count integers, from the
// window of its spaces and its end; false where they are not those of such
// a command in the plain form.
template <int count, class V> __attribute__((always_inline)) inline bool
placesOf(uint64_t spaces, uint64_t end, const PlainTable *k, Places &places)
{
    static_assert(count == 5 || count == 7, "a pixel or a rectangle");
    typedef unsigned char Bytes __attribute__((vector_size(16)));
    // The first space is right after the letter; the integers' spaces follow
    // it, and no more come before the end.
    if (!(spaces & 2))
        return false;
    // The places go into a vector byte by byte where V inserts bytes, else
    // into a word first (count + 1 of them, at most 8).
    Bytes at = {1};
    uint64_t word = 1;
    const auto put = [&](int i, uint64_t place) __attribute__((always_inline))
    {
        if (V::insertsBytes)
            at[i] = static_cast<unsigned char>(place);
        else
            word |= place << (8 * i);
    };
    uint64_t left = (spaces & (spaces - 1)) | V::spaceMarks;
    for (int i = 1; i < count; ++i) {
        const uint64_t place = V::lowest(left);
        put(i, place);
        if (i == 3)
            places.third = place;
        left &= left - 1;
    }
    put(count, end);
    if (V::below(left, end))
        return false;
    places.at = V::insertsBytes ? reinterpret_cast<__m128i>(at)
                                : _mm_cvtsi64_si128(static_cast<long long>(word));
    places.steps = _mm_sub_epi8(places.at, _mm_slli_si128(places.at, 1));
    // Unsigned, a good step less its least is at most its range: nothing
    // is left of it less the range.
    const int kind = count == 5 ? 0 : 1;
    return V::allZero(_mm_subs_epu8(_mm_sub_epi8(places.steps, vectorAt(k->least[kind])),
                                    vectorAt(k->range[kind])));
}

// The shuffles below put each integer's digits in four bytes of their own,
// the last digit in the fourth and zeros before the first, so that two
// multiply-adds value the four integers of a 16-byte lane: byte 4k + j of a
// lane takes the byte j - 4 before the end of its integer k (the place after
// its last digit) where that lies after the space before the integer, and
// none (a control with bit 7 set) where not. The first lane holds integers 0
// to 2, which lie in the command's bytes 0 to 15; the second integers 3 to
// 6, which lie in the 16 bytes after the space before integer 3, but for the
// last of a rectangle, which may reach 3 bytes further: a rectangle's second
// lane has a second source, the 16 bytes after the first. With two sources,
// each byte has a control for each: a place in the first moved by 0x70,
// which sets bit 7 from the second's places on, and one in the second moved
// by -16, which sets it below them.

// SSSE3: 16 bytes compared at once, and the digits gathered in two vectors
// of one lane each.
struct Ssse3 : MarkedSearches {
    typedef char Bytes __attribute__((vector_size(16)));
    __attribute__((always_inline)) static uint32_t bits(const Bytes &set)
    {
        return static_cast<uint32_t>(__builtin_ia32_pmovmskb128(set));
    }

    // Whether every byte of v is 0.
    __attribute__((always_inline)) static bool allZero(__m128i v)
    {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xffff;
    }
    // No byte inserts before SSE4.1: placesOf packs the places in a word.
    static constexpr bool insertsBytes = false;

    // Reads as Sse2::read does; reads to p + 48.
    template <int count> __attribute__((always_inline)) static bool
    read(const char *p, uint64_t spaces, uint64_t end, int *out, const PlainTable *k)
    {
        Places places;
        if (!placesOf<count, Ssse3>(spaces, end, k, places))
            return false;
        values<count>(p, places, out, k);
        return true;
    }

    // The count integers of the command at p, with their places, into out.
    template <int count> __attribute__((target("ssse3"))) static inline void
    values(const char *p, const Places &places, int *out, const PlainTable *k)
    {
        __m128i v[2];
        for (int lane = 0; lane < 2; ++lane) {
            const int at = 16 * lane;
            const __m128i integer = vectorAt(k->integer + at);
            const __m128i ends = _mm_sub_epi8(_mm_shuffle_epi8(places.at, integer),
                                              _mm_shuffle_epi8(places.at, vectorAt(k->base + at))),
                          none = _mm_cmpgt_epi8(vectorAt(k->fewest),
                                                _mm_shuffle_epi8(places.steps, integer));
            const char *from = lane ? p + places.third + 1 : p;
            const __m128i first = vectorAt(from);
            __m128i digits;
            if (lane == 0 || count == 5) {
                digits = _mm_shuffle_epi8(
                    first, _mm_or_si128(_mm_add_epi8(ends, vectorAt(k->alone + at)), none));
            } else {
                digits = _mm_or_si128(
                    _mm_shuffle_epi8(
                        first, _mm_or_si128(_mm_add_epi8(ends, vectorAt(k->first + at)), none)),
                    _mm_shuffle_epi8(
                        vectorAt(from + 16),
                        _mm_or_si128(_mm_add_epi8(ends, vectorAt(k->second + at)), none)));
            }
            v[lane] =
                _mm_madd_epi16(_mm_maddubs_epi16(_mm_and_si128(digits, vectorAt(k->digit + at)),
                                                 vectorAt(k->tens)),
                               vectorAt(k->hundreds));
        }
        memcpy(out, v, sizeof v);
    }
};

// AVX2: 32 bytes compared at once, and the digits gathered in the two lanes
// of one vector as SSSE3 gathers them in two.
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

    // BMI1's searches, defined on no bit set: no marks needed.
    static constexpr uint64_t endMark = 0, spaceMarks = 0;
    // The place of the lowest bit set in bits, 64 where none is.
    __attribute__((target("bmi"))) static inline uint64_t lowest(uint64_t bits)
    {
        return _tzcnt_u64(bits);
    }
    // The bits of bits below bit n, all of them from 64 on.
    __attribute__((target("bmi2"))) static inline uint64_t below(uint64_t bits, uint64_t n)
    {
        return _bzhi_u64(bits, static_cast<unsigned>(n));
    }
    // Whether every byte of v is 0.
    __attribute__((target("avx2"))) static inline bool allZero(__m128i v)
    {
        return _mm_testz_si128(v, v);
    }
    // SSE4.1's byte inserts, one instruction for each place.
    static constexpr bool insertsBytes = true;

    // Reads as Ssse3::read does.
    template <int count> __attribute__((always_inline)) static bool
    read(const char *p, uint64_t spaces, uint64_t end, int *out, const PlainTable *k)
    {
        Places places;
        if (!placesOf<count, Avx2>(spaces, end, k, places))
            return false;
        values<count>(p, places, out, k);
        return true;
    }

    // The 32 bytes of the table at bytes, aligned.
    __attribute__((target("avx2"))) static inline __m256i wideAt(const char *bytes)
    {
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(bytes));
    }

    // The count integers of the command at p, with their places, into out.
    template <int count> __attribute__((target("avx2"))) static inline void
    values(const char *p, const Places &places, int *out, const PlainTable *k)
    {
        const __m256i at = _mm256_broadcastsi128_si256(places.at),
                      steps = _mm256_broadcastsi128_si256(places.steps),
                      integer = wideAt(k->integer);
        const __m256i ends = _mm256_sub_epi8(_mm256_shuffle_epi8(at, integer),
                                             _mm256_shuffle_epi8(at, wideAt(k->base))),
                      none =
                          _mm256_cmpgt_epi8(wideAt(k->fewest), _mm256_shuffle_epi8(steps, integer));
        const char *second = p + places.third + 1;
        const __m256i from = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(second),
                                                 reinterpret_cast<const __m128i *>(p));
        __m256i digits;
        if (count == 5) {
            digits = _mm256_shuffle_epi8(
                from, _mm256_or_si256(_mm256_add_epi8(ends, wideAt(k->alone)), none));
        } else {
            // The first lane's second source is never taken.
            const __m256i after =
                _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(second + 16),
                                    reinterpret_cast<const __m128i *>(p));
            digits = _mm256_or_si256(
                _mm256_shuffle_epi8(from,
                                    _mm256_or_si256(_mm256_add_epi8(ends, wideAt(k->first)), none)),
                _mm256_shuffle_epi8(
                    after, _mm256_or_si256(_mm256_add_epi8(ends, wideAt(k->second)), none)));
        }
        const __m256i v = _mm256_madd_epi16(
            _mm256_maddubs_epi16(_mm256_and_si256(digits, wideAt(k->digit)), wideAt(k->tens)),
            wideAt(k->hundreds));
        memcpy(out, &v, sizeof v);
    }
};

} // namespace plainVector
