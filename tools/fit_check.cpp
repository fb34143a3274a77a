// movra_fit_check: how closely fitToCanvas (movra-send --image) shrinks
// pictures to the canvas, held against the exact average of the area each
// canvas pixel covers, computed here in doubles, apart from the code it
// measures. For each picture, made here: the peak signal-to-noise ratio and
// the largest error against that average (0..255 a channel), the median
// time of 7 fits, and the commands pictureCommands makes of the result.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "picture.h"

namespace {

constexpr int timedRuns = 7;

Picture make(int width, int height, const std::function<void(int, int, unsigned char *)> &pixel)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixel(x, y, &p.rgb[(size_t(y) * width + x) * 3]);
    return p;
}

// Canvas pixel (ox, oy) covers [ox * sx, (ox + 1) * sx) x [oy * sy, (oy + 1) * sy)
// of the picture; each picture pixel counts by the part of it inside.
std::vector<double> areaAverage(const Picture &in, int width, int height)
{
    std::vector<double> out(size_t(width) * height * 3);
    const double sx = double(in.width) / width, sy = double(in.height) / height;
    std::vector<double> row(size_t(in.width) * 3);
    for (int oy = 0; oy < height; ++oy) {
        const double y0 = oy * sy, y1 = (oy + 1) * sy;
        std::fill(row.begin(), row.end(), 0.0);
        for (int y = int(y0); y < in.height && y < y1; ++y) {
            const double part = std::min(y1, y + 1.0) - std::max(y0, double(y));
            for (size_t i = 0; i < row.size(); ++i)
                row[i] += part * in.rgb[size_t(y) * in.width * 3 + i];
        }
        for (int ox = 0; ox < width; ++ox) {
            const double x0 = ox * sx, x1 = (ox + 1) * sx;
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int x = int(x0); x < in.width && x < x1; ++x)
                    sum +=
                        (std::min(x1, x + 1.0) - std::max(x0, double(x))) * row[size_t(x) * 3 + c];
                out[(size_t(oy) * width + ox) * 3 + c] = sum / (sx * sy);
            }
        }
    }
    return out;
}

void check(const char *name, const Picture &in)
{
    std::vector<double> seconds;
    Picture out;
    for (int i = 0; i < timedRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        out = fitToCanvas(in);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const std::vector<double> exact = areaAverage(in, out.width, out.height);
    double squares = 0, largest = 0;
    for (size_t i = 0; i < out.rgb.size(); ++i) {
        const double d = out.rgb[i] - exact[i];
        squares += d * d;
        largest = std::max(largest, std::fabs(d));
    }
    const double mse = squares / out.rgb.size();
    const std::string commands = pictureCommands(out);
    std::printf("| %s | %d x %d | %.1f dB | %.1f | %.1f ms | %ld |\n", name, out.width, out.height,
                10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12)), largest,
                seconds[timedRuns / 2] * 1000,
                static_cast<long>(std::count(commands.begin(), commands.end(), '\n')));
}

} // namespace

int main()
{
    std::mt19937 random(7); // the same pictures every run
    std::printf("| picture | fitted | PSNR | largest error | time | commands |\n"
                "|---|---|---:|---:|---:|---:|\n");
    check("1400 x 1400 checkerboard of single pixels",
          make(1400, 1400,
               [](int x, int y, unsigned char *p) { p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0; }));
    check(
        "2000 x 1500 waves, a disc and bars", make(2000, 1500, [](int x, int y, unsigned char *p) {
            const double v = 128 + 60 * std::sin(x * 0.013) + 50 * std::cos(y * 0.021 + x * 0.004);
            const bool disc = (x - 700) * (x - 700) + (y - 600) * (y - 600) < 300 * 300;
            p[0] = disc ? 230 : static_cast<unsigned char>(v);
            p[1] = (x / 37) % 5 == 0 ? 20 : static_cast<unsigned char>(255 - v);
            p[2] = static_cast<unsigned char>(x * y / 97 % 256);
        }));
    check("700 x 700 gradients with noise", make(700, 700, [&](int x, int y, unsigned char *p) {
              for (int c = 0; c < 3; ++c)
                  p[c] = static_cast<unsigned char>(std::clamp(
                      (x * (c + 1) + y * (3 - c)) / 6 + static_cast<int>(random() % 41) - 20, 0,
                      255));
          }));
    check("1024 x 1024 noise (exactly 2 : 1)", make(1024, 1024, [&](int, int, unsigned char *p) {
              for (int c = 0; c < 3; ++c)
                  p[c] = static_cast<unsigned char>(random() % 256);
          }));
    return 0;
}
