// Turns an image file into movra commands: decode, fit to the canvas, and
// cover each row's runs of one colour with rectangles.
#ifndef MOVRA_TOOLS_PICTURE_H
#define MOVRA_TOOLS_PICTURE_H

#include <cstddef>
#include <string>
#include <vector>

#include "protocol.h"

// The canvas is 512 x 512 canvas pixels, whatever the window's size.
constexpr int canvasSide = protocol::canvasSize;

// Pixels row by row from the top left, three bytes (r, g, b) each, and each
// pixel's opacity from 0 (transparent) to 255 (opaque) in `alpha`, which is
// empty when every pixel is opaque. The colours of pixels not opaque are as
// laid over black, the canvas's clear colour.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    std::vector<unsigned char> alpha;
};

// "PNG" or "JPEG" where data begins with that format's signature, else null.
// Each begins with a byte (0x89, 0xff) that begins no command.
const char *pictureSignature(const unsigned char *data, size_t size);

// Whether data, shorter than a signature, is the start of one: only more
// bytes can tell whether it is a picture.
bool beginsSignature(const unsigned char *data, size_t size);

// Decodes a PNG, JPEG or binary PPM/PGM file held in memory. On failure
// returns false and says why in `error`.
bool decodePicture(const std::vector<unsigned char> &file, Picture &out, std::string &error);

// Scales to the largest size that fits the canvas with the same aspect:
// when shrinking, each canvas pixel is the average of the area it covers,
// parts of pixels weighed by their part, opacity too; when enlarging, the
// nearest pixel; an exact copy when the picture already is 512 x 512.
Picture fitToCanvas(const Picture &in);

// Commands that draw the picture with its top left at canvas pixel (0, 0):
// one rectangle per run of one colour on a row, runs repeated exactly on the
// rows below merged into the same rectangle, a single pixel as "P", and a
// final "F" to show it. A fully transparent pixel is not drawn, so the
// canvas keeps what it shows there; a partly transparent one is drawn in its
// colour over black, since the canvas cannot be read back to blend with.
// Each command ends with a line feed.
std::string pictureCommands(const Picture &picture);

#endif
