// Bytes read eight at a time, as one 64-bit word whose lowest bits hold the
// first byte (x86-64 and every other little-endian target): the reader and
// the parser test a word's bytes together.
#pragma once

#include <cstdint>
#include <cstring>

constexpr int wordBytes = 8;
constexpr uint64_t ones = 0x0101010101010101ull;     // 1 in every byte of a word
constexpr uint64_t highBits = 0x8080808080808080ull; // the top bit of every byte

// The eight bytes at p, which need no alignment.
inline uint64_t loadWord(const char *p)
{
    uint64_t w;
    memcpy(&w, p, sizeof w);
    return w;
}
