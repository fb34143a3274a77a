// The picture model: what the window shows after a client's fills, as the
// README states the drawing rules, to hold the real window against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol.h"
#include "canvas_calls.h"

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB, row by row from the top left

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// One filled rectangle as a client asks for it: corners in canvas pixels,
// colour components as sent (not clamped).
struct Fill {
    int x1, y1, x2, y2;
    int r, g, b;
};

// The command that draws the fill, without a terminator: "P x y r g b" when
// both corners are the same pixel, otherwise "R x1 y1 x2 y2 r g b".
std::string commandFor(const Fill &f);

// What a width x height window shows after the fills, in order, on a black
// canvas. On an axis whose second corner is the smaller, only the pixels
// strictly between the two are filled; the canvas clips; colours clamp to
// 0..255. Screen pixel (sx, sy) shows the canvas pixel under its centre.
Image expectedPicture(const std::vector<Fill> &fills, int width = protocol::canvasSize,
                      int height = protocol::canvasSize);

// The canvas a 512 x 512 window shows after canvas calls, starting from black.
Image paint(const std::vector<CanvasCall> &calls);

// Number of differing pixels, and a description of the first few.
size_t compareImages(const Image &got, const Image &want, std::string &description);
