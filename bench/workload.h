// The benchmark's workloads, generated the same way (fixed seeds) by the load
// generator, which sends them as text, and by the rendering floor, which
// makes the canvas calls directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes the server receives at most at once (its read-ahead), which the
// floor and the yardsticks that stand for the server take alike.
const size_t receiveBytes = 1048576;

// One command: kind is 'C', 'F', 'P' or 'R'. A pixel has x2 = x1 and
// y2 = y1, and a fill of one pixel is always a pixel, as the clients here
// write it (protocol::fillCommand).
struct Op {
    char kind;
    int x1, y1, x2, y2;
    int r, g, b;
};

// Makes the canvas call op stands for on canvas: canvas.clear(),
// canvas.present(), canvas.pixel(x, y, r, g, b) or
// canvas.rect(x1, y1, x2, y2, r, g, b).
template <typename Canvas> inline void playOp(const Op &op, Canvas &canvas)
{
    switch (op.kind) {
    case 'C':
        canvas.clear();
        break;
    case 'F':
        canvas.present();
        break;
    case 'P':
        canvas.pixel(op.x1, op.y1, op.r, op.g, op.b);
        break;
    case 'R':
        canvas.rect(op.x1, op.y1, op.x2, op.y2, op.r, op.g, op.b);
        break;
    }
}

// The workload names the harness knows, in the order it runs them.
const std::vector<std::string> &workloadNames();

// The commands of a named workload; empty for an unknown name.
//   frame: every canvas pixel once, in shuffled order, then F
//   frames: 60 frames, frame's colours and their inverse by turns
//   small: 100,000 rectangles of 1..8 x 1..8 canvas pixels, then F
//   rects: 20,000 random rectangles, then F
//   anim:  2,000 times a full-canvas rectangle, a small one and F
std::vector<Op> makeWorkload(const std::string &name);

// For the command line `WORKLOAD [COUNT...]` of program, after its options
// (argv[1] is the workload): the named workload, and up to `counts` integers
// into values, in order; a value not given keeps what the caller put there.
// Wrong usage or an unknown name is reported on standard error and ends the
// process with status 2.
std::vector<Op> workloadArguments(int argc, char *argv[], const char *program, const char *usage,
                                  int counts, int *values);

// Writes op's command into line (protocol::fillCommandSize bytes), without
// its line feed, as workloadText does; returns its length.
size_t commandText(const Op &op, char *line);

// The workload as the server reads it: one command a line, LF-terminated.
std::string workloadText(const std::vector<Op> &ops);

// The line feeds in bytes, found with memchr as the line-end yardstick finds
// them.
long countLineEnds(const char *bytes, size_t size);

// The colour, as 0xRRGGBB, that frame gives canvas pixel (x, y).
uint32_t frameColour(int x, int y);

// The middle value of v (the mean of the two middle ones for an even count);
// v must not be empty.
double median(std::vector<double> v);

struct Range {
    double median, low, high;
};

// The median, the least and the greatest of values (not empty).
Range rangeOf(const std::vector<double> &values);

// "met" or "NOT met", as the benchmarks print a target's verdict.
const char *verdict(bool met);

// Prints the line "WHAT, N TRIALS: median M ms, worst W ms (target T ms):
// VERDICT" for latencies in ms (not empty), the target met where the worst
// is within it.
void printLatencies(const char *what, const char *trials, const std::vector<double> &ms,
                    double targetMs);
