// The plain-form reader's constants (scan_plain.h, scan_plain_units.h):
// where it puts the integers it reads, and the table of what its vector
// units compare, shuffle and multiply with, made at compile time. x86-64
// only.
#pragma once

#include <cstring>

#include <immintrin.h>

namespace plainVector {

// Where the integers of a command in the plain form go in the values read:
// integers 0 to 2 in values 0 to 2, and 3 to 6 in 4 to 7, as the shuffles
// gather them (scan_plain_units.h).
constexpr int plainValue(int integer) { return integer < 3 ? integer : integer + 1; }

// The constants of the reading, in one table in memory, where the
// instructions that use them take them from, reached through a pointer the
// compiler does not see through (plainTableAt): seeing them, it would make
// each again in registers, for every batch or every command.
struct PlainTable {
    // What the classification of a block compares its bytes with: the
    // space, and for the digits, their move by '0' + 128 and the smallest
    // signed byte past them; 32 bytes for AVX2, the first 16 for SSE.
    alignas(32) char space[32], shift[32], pastNine[32];
    // For a pixel command and a rectangle command, the least each step of
    // its places after the first may be and how far past it the step may
    // go: 2 to 5, an integer of one to four digits and the space or end
    // after it. Any step elsewhere.
    alignas(16) unsigned char least[2][16], range[2][16];
    // The shuffles' (scan_plain_units.h), a lane in each 16 bytes. For each byte: the
    // place in the places of its integer (for the first lane's fourth, that
    // holds none, an empty place past the end); where its places are counted
    // from (none, or the space before integer 3); what the end of its
    // integer is moved by for the control of a source alone, of the first of
    // two and of the second; the step (the digits and one) below which its
    // integer has no digit there, 5 - j for byte j of four; the digits' mask,
    // which also clears the first lane's fourth integer; the weights of the
    // multiply-adds.
    alignas(32) char integer[32], base[32], alone[32], first[32], second[32], fewest[32], digit[32],
        tens[32], hundreds[32];

    constexpr PlainTable()
        : space(), shift(), pastNine(), least(), range(), integer(), base(), alone(), first(),
          second(), fewest(), digit(), tens(), hundreds()
    {
        for (int i = 0; i < 32; ++i) {
            space[i] = ' ';
            shift[i] = static_cast<char>('0' + 128);
            pastNine[i] = -128 + 10;
            const int lane = i / 16, k = i % 16 / 4 + (lane ? 3 : 0), j = i % 4;
            integer[i] = static_cast<char>(lane == 0 && k == 3 ? 15 : k + 1);
            base[i] = static_cast<char>(lane ? 3 : -128);
            alone[i] = static_cast<char>(j - 4 - lane);
            first[i] = static_cast<char>(alone[i] + 0x70);
            second[i] = static_cast<char>(alone[i] - 16);
            fewest[i] = static_cast<char>(5 - j);
            digit[i] = lane == 0 && k == 3 ? 0 : 0x0f;
            tens[i] = static_cast<char>(j % 2 ? 1 : 10);
            hundreds[i] = static_cast<char>(j == 0 ? 100 : j == 2 ? 1 : 0);
        }
        for (int kind = 0; kind < 2; ++kind) {
            const int count = kind ? 7 : 5;
            for (int i = 0; i < 16; ++i) {
                least[kind][i] = i >= 1 && i <= count ? 2 : 0;
                range[kind][i] = i >= 1 && i <= count ? 3 : 255;
            }
        }
    }
};
constexpr PlainTable plainTable;

// The table, through a pointer the compiler does not see through.
__attribute__((always_inline)) inline const PlainTable *plainTableAt()
{
    const PlainTable *table = &plainTable;
    __asm__("" : "+r"(table));
    return table;
}

// The 16-byte vector at bytes, which need no alignment.
__attribute__((always_inline)) inline __m128i vectorAt(const void *bytes)
{
    __m128i v;
    memcpy(&v, bytes, sizeof v);
    return v;
}

} // namespace plainVector
