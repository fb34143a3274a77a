/*
 * Works out in memory which pixels a window should show, and compares that with an image. Fills
 * are painted in order onto a square canvas, which is then sampled once per window pixel. paint
 * reduces a list of canvas calls to fills and takes the same path, so both kinds of input follow
 * one set of drawing rules.
 */
#include "picture_model.h"

#include <algorithm>
#include <cstdio>

using protocol::canvasSize;

namespace {

// The canvas pixels [first, last] a fill covers on one axis, clipped;
// empty when first > last.
void coveredRange(int from, int to, int &first, int &last)
{
    // From 2 to 5 covers 2..5, while from 5 to 2 covers only 3..4. From 5 to 4 gives first 5 and
    // last 4, which is empty. Neither + 1 nor - 1 can overflow here, because to is below from.
    if (from <= to) {
        first = from;
        last = to;
    } else {
        first = to + 1;
        last = from - 1;
    }
    // Clipping only raises first and lowers last, so an empty range stays empty and one wholly
    // outside the canvas becomes empty.
    first = std::max(first, 0);
    last = std::min(last, canvasSize - 1);
}

uint32_t clampedColour(int r, int g, int b)
{
    // Without the clamp a component would spill into its neighbours' bits: (300, -5, 16) becomes
    // 0xff0010.
    auto c = [](int v) { return static_cast<uint32_t>(std::min(std::max(v, 0), 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

} // namespace

Image expectedPicture(const std::vector<Fill> &fills, int width, int height)
{
    std::vector<uint32_t> canvas(static_cast<size_t>(canvasSize) * canvasSize, 0);
    for (const Fill &f : fills) {
        int x0, x1, y0, y1;
        coveredRange(f.x1, f.x2, x0, x1);
        coveredRange(f.y1, f.y2, y0, y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                canvas[static_cast<size_t>(y) * canvasSize + x] = clampedColour(f.r, f.g, f.b);
    }
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height);
    // With a canvas of 512 and a height of 256, row 0 samples canvas row 1 and row 255 samples
    // 511. With a height of 1024, rows 0 and 1 both sample row 0. As 2 * sy + 1 is less than 2 *
    // height, the index stays inside the canvas.
    for (int sy = 0; sy < height; ++sy) {
        // (sy + 0.5) * canvasSize / height, in integers.
        int cy = (2 * sy + 1) * canvasSize / (2 * height);
        for (int sx = 0; sx < width; ++sx) {
            int cx = (2 * sx + 1) * canvasSize / (2 * width);
            image.pixels[static_cast<size_t>(sy) * width + sx] =
                canvas[static_cast<size_t>(cy) * canvasSize + cx];
        }
    }
    return image;
}

size_t compareImages(const Image &got, const Image &want, std::string &description)
{
    description.clear();
    if (got.width != want.width || got.height != want.height) {
        description = "size " + std::to_string(got.width) + "x" + std::to_string(got.height) +
                      ", expected " + std::to_string(want.width) + "x" +
                      std::to_string(want.height);
        // The largest size_t, so a wrong size can never read as zero differences.
        return static_cast<size_t>(-1);
    }
    size_t differing = 0;
    const int shown = 5;
    char text[96];
    for (int y = 0; y < got.height; ++y) {
        for (int x = 0; x < got.width; ++x) {
            if (got.at(x, y) == want.at(x, y))
                continue;
            // Counting goes on after the first five; only their text is limited.
            if (differing++ < shown) {
                snprintf(text, sizeof text, "(%d,%d) is %06x, expected %06x; ", x, y, got.at(x, y),
                         want.at(x, y));
                description += text;
            }
        }
    }
    if (differing)
        description = std::to_string(differing) + " pixels differ: " + description;
    return differing;
}

Image paint(const std::vector<CanvasCall> &calls)
{
    // A clear paints everything black: only the fills after the last count.
    std::vector<Fill> fills;
    for (const CanvasCall &call : calls) {
        if (call.what == "clear") {
            fills.clear();
        } else if (call.what == "rect") {
            // A rect call must carry at least seven arguments, in the order of Fill's members.
            // Calls other than clear and rect leave the picture alone.
            const std::vector<int> &a = call.args;
            fills.push_back({a[0], a[1], a[2], a[3], a[4], a[5], a[6]});
        }
    }
    return expectedPicture(fills);
}

std::string commandFor(const Fill &f)
{
    char command[protocol::fillCommandSize];
    const int n = protocol::fillCommand(command, f.x1, f.y1, f.x2, f.y2, f.r, f.g, f.b);
    return std::string(command, static_cast<size_t>(n));
}
