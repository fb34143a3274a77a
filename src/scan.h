// The scanners of the command set: a command's integers read exactly as
// glibc's sscanf reads them, with a fast path for what nearly every client
// sends, and the words of eight bytes that they and the reader's search for
// a terminator test at once. The plain form, read straight from the bytes
// received, is in scan_plain.h. Plain data: no canvas, no socket.
#pragma once

#include <cstdint>
#include <cstring>

// Bytes after a framed command's NUL that a scan may read, a word's worth;
// what they hold never changes the result. The reader's buffers keep this
// much room past their end.
constexpr int commandSlack = 8;

// The bytes the plain-form reader (scan_plain.h) needs held from a
// command's start to read it: the 64-byte block it starts in and the next.
constexpr int plainCommandReach = 128;

// Bytes read eight at a time, as one 64-bit word whose lowest bits hold the
// first byte: the reader and the scanners test a word's bytes together, and
// find the first byte that passes a test as the word's lowest marked bits.
// That is how a little-endian target (x86-64, AArch64, RISC-V...) loads
// bytes; on a big-endian one every such search would find the wrong byte,
// so a build for one stops here. The plain form's four-byte loads
// (scan_plain.h) rest on the same order.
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

// Reads count integers at p, where a command's first word has been passed,
// into out, exactly as count %d's of glibc's sscanf read them: white space
// skipped, an optional sign, decimal digits converted as strtol converts
// them (saturating at the range of a 64-bit long) and narrowed to int
// modulo 2^32. Returns true when all count were read; anything after them
// is ignored. The command's NUL must be followed by commandSlack readable
// bytes.
bool scanArguments(const char *p, int count, int *out);
