// The scanners of the command set: a command's integers read exactly as
// glibc's sscanf reads them, with a fast path for what nearly every client
// sends, and the words of eight bytes that they and the reader's search for
// a terminator test at once. The plain form, read straight from the bytes
// received, is in scan_plain.h; the framing is connection.cpp's. Plain
// data: no canvas, no socket.
#pragma once

#include <cstdint>
#include <cstring>

// Bytes after a framed command's NUL that a scan may read, a word's worth;
// what they hold never changes the result. The reader's buffers keep this
// much room past their end.
constexpr int commandSlack = 8;

// The bytes the plain-form reader (scan_plain.h) needs held to read a
// command: the 64-byte block it starts in and the next.
constexpr int plainCommandReach = 128;

// Words of eight bytes, the first lowest as a little-endian target loads
// them, so that the first byte passing a test is the word's lowest marked;
// a big-endian build stops here (docs/design.md, The command channel).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the reader and the scanners load words with the first byte lowest");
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

// The first character after the word that starts at p: the first white
// space or NUL.
const char *pastWord(const char *p);

// Reads count integers at p, past a command's first word, into out as count
// %d's of glibc's sscanf do (saturated to a 64-bit long, then modulo 2^32);
// true when all were read. p's NUL needs commandSlack readable bytes after it.
bool scanArguments(const char *p, int count, int *out);
