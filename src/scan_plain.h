// The reader of pixel and rectangle commands in their plain form, the form
// nearly every client sends: the received bytes are classified 64 at a time
// into masks of their spaces and of the bytes that are neither a space nor a
// digit, once, and every plain command in them is read from those masks,
// its integers as the vector unit reads them (scan_plain_units.h): up to a
// batch of commands at a time, which the command set (commands.cpp) then
// draws. Defined in headers so that each build of the command set's reader,
// one for each vector unit, inlines it whole. Any other command is framed
// (connection.cpp) and scanned by scan.h. What the reader's parts are worth:
// docs/benchmark.md.
#pragma once

#include <cstdint>
#include <cstring>

#include "protocol.h"
#include "scan.h"
#ifdef __x86_64__
#include "scan_plain_units.h"
#endif

// Bytes classified at once, one bit each in a 64-bit mask.
constexpr int plainBlock = 64;
// The bytes the reader keeps classified, from a block's start: that block
// and the next, so that every command that starts in the first has its
// whole window classified, whatever block it ends in.
constexpr int plainSpan = 2 * plainBlock;
// The longest command in the plain form, terminator included: R, then seven
// times a space and four digits, then the terminator.
constexpr int longestPlain = 1 + 7 * 5 + 1;
static_assert(plainCommandReach == plainSpan, "the reach is the span");

// x86-64 only: elsewhere every command is framed.
#ifdef __x86_64__
static_assert(longestPlain < 40 && plainSentinels == 0xffull << 40,
              "no command in the plain form reaches the sentinels");
// A command starts in the span's first block, and its reading reads at most
// 64 bytes past its letter (readPlain): all of it lies in the span.
static_assert(plainBlock - 1 + 64 < plainSpan, "what a command's reading reads lies in the span");

// The masks of a block: bit i set where byte i is a space, and where it is
// neither a space nor a decimal digit.
struct PlainMasks {
    uint64_t spaces, others;
};

// Classifies the plainBlock bytes at p with the vector unit V and the table
// k (plainTableAt).
template <class V> __attribute__((always_inline)) inline PlainMasks
classifyBlock(const char *p, const plainVector::PlainTable *k)
{
    typedef typename V::Bytes Bytes;
    // The same bytes unsigned, which wrap where they are moved.
    typedef unsigned char Unsigned __attribute__((vector_size(sizeof(Bytes))));
    constexpr int width = sizeof(Bytes);
    uint64_t spaces = 0, either = 0;
    Bytes space, pastNine;
    Unsigned shift;
    memcpy(&space, k->space, sizeof space);
    memcpy(&shift, k->shift, sizeof shift);
    memcpy(&pastNine, k->pastNine, sizeof pastNine);
    for (int at = 0; at < plainBlock; at += width) {
        Bytes b;
        memcpy(&b, p + at, sizeof b);
        // Moved by '0' + 128 (wrapping), the digits are the ten smallest
        // signed bytes, so that one signed comparison finds them (char is
        // signed on x86).
        const Bytes isSpace = b == space,
                    isDigit =
                        reinterpret_cast<Bytes>(reinterpret_cast<Unsigned>(b) - shift) < pastNine;
        spaces |= static_cast<uint64_t>(V::bits(isSpace)) << at;
        either |= static_cast<uint64_t>(V::bits(isSpace | isDigit)) << at;
    }
    return {spaces, ~either};
}

// The 64 bits of lo's and hi's from bit off (0 to 63) of lo on: one double
// shift, which no compiler makes of the shifts it stands for.
inline uint64_t window(uint64_t lo, uint64_t hi, unsigned off)
{
    __asm__("shrdq %%cl, %1, %0" : "+r"(lo) : "r"(hi), "c"(off) : "cc");
    return lo;
}

// Whether a byte ends a command, for a byte at any place the reader may
// look.
struct Terminators {
    bool of[256];
    constexpr Terminators() : of()
    {
        for (int c = 0; c < 256; ++c)
            of[c] = protocol::isTerminator(static_cast<char>(c));
    }
};
constexpr Terminators terminators;

// Reads with V the command at p in plain form (letter, count times a space
// and 1 to 4 digits, terminator), masks from p on: true where it is one,
// with its length without the terminator in length and its integers in out
// (room for 8). Reads to p + 64.
template <int count, class V>
__attribute__((always_inline)) inline bool readPlain(const char *p, uint64_t spaces,
                                                     uint64_t others, uint64_t &length, int *out,
                                                     const plainVector::PlainTable *k)
{
    // The command ends at the first byte after the letter (the lowest
    // other) that is neither a space nor a digit, or at 64 where the window
    // has none (63 where V's searches need the mark). A command whose
    // integers all fit ends before 37, but one that ends later fails anyway.
    length = V::lowest((others & (others - 1)) | V::endMark);
    return terminators.of[static_cast<unsigned char>(p[length])] &&
           V::template read<count>(p, spaces, length, out, k);
}

// Commands read before they are carried out: the reading, a call of its own
// for each batch, keeps its state in registers, and the drawing has them to
// itself after it.
constexpr int plainBatch = 32;

// A command read in its plain form: 5 integers for P, 7 for R, each in v
// where plainValue puts it; in v[plainKind], where none goes, 0 for P and 1
// for R.
struct PlainCommand {
    int v[8];
};
constexpr int plainKind = 3;
static_assert(plainVector::plainValue(2) < plainKind && plainVector::plainValue(3) > plainKind,
              "no integer goes where the kind does");

// A run of plain commands over held bytes (at least plainSpan): the next
// command's place, and once the run has started, the bytes classified ahead
// of it: bit i of the lo masks for byte i of the block at - off, of the hi
// masks for byte i of the block after it. lastBlock is the last place a
// block can start whose next is held whole.
struct PlainRun {
    const char *at, *lastBlock;
    unsigned off;
    bool started;
    PlainMasks lo, hi;
};

// Reads with V up to limit plain commands of the run into read, while each
// one's block and the next are held; returns how many.
template <class V> __attribute__((always_inline)) inline int
readPlainBatch(PlainRun &run, int limit, PlainCommand *read)
{
    const plainVector::PlainTable *const k = plainVector::plainTableAt();
    const char *p = run.at;
    unsigned off = run.off;
    PlainMasks lo = run.lo, hi = run.hi;
    if (!run.started) {
        lo = classifyBlock<V>(p, k);
        hi = classifyBlock<V>(p + plainBlock, k);
        run.started = true;
    }
    PlainCommand *next = read;
    for (PlainCommand *const last = read + limit; next != last; ++next) {
        if (off >= plainBlock) {
            // No command is longer than a block: it starts in the next.
            const char *block = p - off + plainBlock;
            if (block > run.lastBlock)
                break;
            off -= plainBlock;
            lo = hi;
            hi = classifyBlock<V>(block + plainBlock, k);
        }
        const uint64_t spaces = window(lo.spaces, hi.spaces, off),
                       others = window(lo.others, hi.others, off);
        uint64_t length;
        // Where the kind goes, V's read leaves 0.
        if (*p == 'P') {
            if (!readPlain<5, V>(p, spaces, others, length, next->v, k))
                break;
        } else if (*p == 'R') {
            if (!readPlain<7, V>(p, spaces, others, length, next->v, k))
                break;
            next->v[plainKind] = 1;
        } else {
            break;
        }
        p += length + 1;
        off += static_cast<unsigned>(length) + 1;
    }
    run.at = p;
    run.off = off;
    run.lo = lo;
    run.hi = hi;
    return static_cast<int>(next - read);
}

// Reads with readBatch (readPlainBatch of a vector unit) up to most plain
// commands that follow each other at bytes, while each one's block and the
// next lie within available, handing each to carryOut(5 for P or 7 for R,
// PlainCommand's values); returns how many, their bytes in taken.
template <class ReadBatch, class CarryOut> __attribute__((always_inline)) inline int
runPlainBatches(const char *bytes, int available, int most, int &taken, ReadBatch &&readBatch,
                CarryOut &&carryOut)
{
    taken = 0;
    if (available < plainSpan)
        return 0;
    PlainRun run = {bytes, bytes + available - plainSpan, 0, false, {}, {}};
    PlainCommand read[plainBatch];
    int done = 0;
    for (bool more = true; more && done < most;) {
        const int limit = most - done < plainBatch ? most - done : plainBatch;
        const int n = readBatch(run, limit, read);
        for (int i = 0; i < n; ++i)
            carryOut(read[i].v[plainKind] ? 7 : 5, read[i].v);
        done += n;
        more = n == limit;
    }
    taken = static_cast<int>(run.at - bytes);
    return done;
}
#endif
