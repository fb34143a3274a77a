/*
 * Turns a workload name into a list of commands, and that list into the text a server reads.
 * makeWorkload picks a generator, which draws from a Random of its own with a fixed seed, so a
 * workload comes out the same whatever ran before it. The remaining functions give the frame
 * workload its colours and work out the figures and verdicts that benchmarks print.
 */
#include "workload.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "protocol.h"

using protocol::canvasSize; // canvas pixels on each axis

namespace {

const int rectCount = 20000;
const int smallCount = 100000;
const int smallMax = 8; // largest side of a small rectangle, canvas pixels
const int animFrames = 2000;
const int animSmallMax = 64; // largest side of anim's small rectangle, canvas pixels
const int streamFrames = 60; // frames in the frames workload

// splitmix64: small, fast and the same on every platform, unlike the
// standard distributions.
struct Random {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // The remainder is taken unsigned, before the cast, so the result lies in 0 to n - 1 and is
    // never negative; n must be above 0.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

Op pixel(int x, int y, uint32_t rgb)
{
    return {'P',
            x,
            y,
            x,
            y,
            static_cast<int>(rgb >> 16),
            static_cast<int>((rgb >> 8) & 0xff),
            static_cast<int>(rgb & 0xff)};
}

Op rect(int x1, int y1, int x2, int y2, Random &random)
{
    const char kind = x1 == x2 && y1 == y2 ? 'P' : 'R';
    // A braced list is evaluated left to right, so red, green and blue take their draws in that
    // order with every compiler. As function arguments the order would be open, and the workload
    // could differ between builds.
    return {kind, x1, y1, x2, y2, random.below(256), random.below(256), random.below(256)};
}

const Op present = {'F', 0, 0, 0, 0, 0, 0, 0};

std::vector<Op> frame()
{
    std::vector<Op> ops;
    ops.reserve(canvasSize * canvasSize + 1);
    for (int y = 0; y < canvasSize; ++y)
        for (int x = 0; x < canvasSize; ++x)
            ops.push_back(pixel(x, y, frameColour(x, y)));
    Random random{1};
    // Fisher-Yates shuffle: i + 1 lets an entry stay where it is, which keeps all orders possible.
    // F is appended afterwards, so it stays last.
    for (size_t i = ops.size() - 1; i > 0; --i)
        std::swap(ops[i], ops[random.next() % (i + 1)]);
    ops.push_back(present);
    return ops;
}

std::vector<Op> rects()
{
    std::vector<Op> ops;
    Random random{2};
    for (int i = 0; i < rectCount; ++i) {
        int xa = random.below(canvasSize), xb = random.below(canvasSize);
        int ya = random.below(canvasSize), yb = random.below(canvasSize);
        ops.push_back(
            rect(std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb), random));
    }
    ops.push_back(present);
    return ops;
}

std::vector<Op> small()
{
    std::vector<Op> ops;
    ops.reserve(smallCount + 1);
    Random random{4};
    for (int i = 0; i < smallCount; ++i) {
        const int w = 1 + random.below(smallMax), h = 1 + random.below(smallMax);
        // The + 1 lets a rectangle touch the far edge: with w = 8, x reaches canvasSize - 8 and
        // the last column drawn is canvasSize - 1.
        const int x = random.below(canvasSize - w + 1), y = random.below(canvasSize - h + 1);
        ops.push_back(rect(x, y, x + w - 1, y + h - 1, random));
    }
    ops.push_back(present);
    return ops;
}

// frame's pixels, in frame's order, in its colours and their inverse by
// turns, each frame with its F.
std::vector<Op> frames()
{
    const std::vector<Op> one = frame();
    std::vector<Op> ops;
    ops.reserve(one.size() * streamFrames);
    for (int i = 0; i < streamFrames; ++i)
        for (Op op : one) {
            // Odd frames are inverted, so every pixel changes from one frame to the next; a red of
            // 44 becomes 211.
            if (i % 2 && op.kind == 'P') {
                op.r = 255 - op.r;
                op.g = 255 - op.g;
                op.b = 255 - op.b;
            }
            ops.push_back(op);
        }
    return ops;
}

std::vector<Op> anim()
{
    std::vector<Op> ops;
    Random random{3};
    for (int i = 0; i < animFrames; ++i) {
        ops.push_back(rect(0, 0, canvasSize - 1, canvasSize - 1, random));
        int w = 1 + random.below(animSmallMax), h = 1 + random.below(animSmallMax);
        int x = random.below(canvasSize - w), y = random.below(canvasSize - h);
        ops.push_back(rect(x, y, x + w - 1, y + h - 1, random));
        ops.push_back(present);
    }
    return ops;
}

} // namespace

const std::vector<std::string> &workloadNames()
{
    static const std::vector<std::string> names = {"frame", "frames", "small", "rects", "anim"};
    return names;
}

std::vector<Op> makeWorkload(const std::string &name)
{
    if (name == "frame")
        return frame();
    if (name == "frames")
        return frames();
    if (name == "small")
        return small();
    if (name == "rects")
        return rects();
    if (name == "anim")
        return anim();
    return {};
}

std::vector<Op> workloadArguments(int argc, char *argv[], const char *program, const char *usage,
                                  int counts, int *values)
{
    if (argc < 2 || argc > 2 + counts) {
        fprintf(stderr, "usage: %s %s\n", program, usage);
        exit(2);
    }
    std::vector<Op> ops = makeWorkload(argv[1]);
    // An empty list can stand for an unknown name because each generator emits at least one F.
    if (ops.empty()) {
        fprintf(stderr, "%s: unknown workload %s\n", program, argv[1]);
        exit(2);
    }
    for (int i = 2; i < argc; ++i)
        values[i - 2] = atoi(argv[i]);
    return ops;
}

size_t commandText(const Op &op, char *line)
{
    if (op.kind != 'P' && op.kind != 'R') {
        line[0] = op.kind;
        return 1;
    }
    return static_cast<size_t>(
        protocol::fillCommand(line, op.x1, op.y1, op.x2, op.y2, op.r, op.g, op.b));
}

std::string workloadText(const std::vector<Op> &ops)
{
    std::string text;
    // The 24 bytes a command are only a reservation; the string grows if the lines need more.
    text.reserve(ops.size() * 24);
    char line[protocol::fillCommandSize];
    for (const Op &op : ops) {
        text.append(line, commandText(op, line));
        text += '\n';
    }
    return text;
}

long countLineEnds(const char *bytes, size_t size)
{
    long lines = 0;
    const char *end = bytes + size;
    // The search resumes just past the last find. After a final line feed the remaining length is
    // 0, memchr returns null and the loop ends.
    while ((bytes =
                static_cast<const char *>(memchr(bytes, '\n', static_cast<size_t>(end - bytes))))) {
        ++lines;
        ++bytes;
    }
    return lines;
}

uint32_t frameColour(int x, int y)
{
    // Every pixel its own colour, so a pixel drawn twice or in the wrong
    // place shows: x and y in red and green, their top bits in blue.
    uint32_t r = x & 0xff, g = y & 0xff;
    // With x and y below 512, the top bits give a base of 0x20, 0x40, 0x60 or 0x80, and the low
    // five bits add at most 0x1f, so blue fits its byte and the bases stay apart. Pixel (300, 5)
    // gets red 44, green 5 and blue 32 + 64 + 0 + 9 = 105.
    uint32_t b = 0x20 + ((x >> 8) << 6) + ((y >> 8) << 5) + ((x ^ y) & 0x1f);
    return (r << 16) | (g << 8) | b;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // Five values give v[2]; four give the mean of v[1] and v[2].
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Range rangeOf(const std::vector<double> &values)
{
    const auto mm = std::minmax_element(values.begin(), values.end());
    // median sorts its own copy, so the iterators into values stay valid.
    return {median(values), *mm.first, *mm.second};
}

const char *verdict(bool met) { return met ? "met" : "NOT met"; }

void printLatencies(const char *what, const char *trials, const std::vector<double> &ms,
                    double targetMs)
{
    const double worst = *std::max_element(ms.begin(), ms.end());
    // The verdict uses the unrounded worst value: 16.04 against a target of 16 prints as 16.0 and
    // is still NOT met.
    printf("%s, %zu %s: median %.1f ms, worst %.1f ms (target %.0f ms): %s\n", what, ms.size(),
           trials, median(ms), worst, targetMs, verdict(worst <= targetMs));
}
