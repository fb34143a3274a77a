#include "picture.h"

#include <stb_image.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <new>

namespace {

struct Colour {
    unsigned char r, g, b;
    bool operator==(const Colour &o) const { return r == o.r && g == o.g && b == o.b; }
};

// A rectangle of one colour, corners included, in canvas pixels.
struct Block {
    int x1, x2, y1, y2;
    Colour colour;
};

struct Signature {
    const char *format;
    std::vector<unsigned char> bytes;
};

const Signature signatures[] = {
    {"PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}},
    {"JPEG", {0xff, 0xd8, 0xff}},
};

// Only these three formats are accepted, told apart by their first bytes, so
// the decoder's rarely used readers (PSD, PIC, HDR, TGA, GIF) never see input.
bool knownFormat(const std::vector<unsigned char> &file)
{
    if (pictureSignature(file.data(), file.size()))
        return true;
    return file.size() >= 2 && file[0] == 'P' && (file[1] == '5' || file[1] == '6');
}

// Whether a binary PPM or PGM holds all the samples its header promises: the
// decoder would otherwise fill a short file's missing rows and draw them.
// The header is the magic, width, height and maximum value, separated by
// white space and # comments, then one white-space byte.
bool netpbmComplete(const std::vector<unsigned char> &file)
{
    size_t at = 2;
    uint64_t field[3] = {0, 0, 0};
    for (uint64_t &value : field) {
        for (;;) {
            while (at < file.size() && std::isspace(file[at]))
                ++at;
            if (at < file.size() && file[at] == '#') {
                while (at < file.size() && file[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        if (at >= file.size() || !std::isdigit(file[at]))
            return false;
        for (; at < file.size() && std::isdigit(file[at]) && value < (1u << 24); ++at)
            value = value * 10 + (file[at] - '0');
    }
    ++at;
    const uint64_t samples = field[0] * field[1] * (file[1] == '6' ? 3 : 1);
    const uint64_t bytes = samples * (field[2] > 255 ? 2 : 1);
    return at <= file.size() && file.size() - at >= bytes;
}

// For each of `to` output indices, the source index nearest to its centre.
std::vector<int> nearestSources(int from, int to)
{
    std::vector<int> source(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i)
        source[i] = static_cast<int>((int64_t(2 * i + 1) * from) / (2 * int64_t(to)));
    return source;
}

void emit(const Block &b, std::string &out)
{
    char line[protocol::fillCommandSize];
    const int n =
        protocol::fillCommand(line, b.x1, b.y1, b.x2, b.y2, b.colour.r, b.colour.g, b.colour.b);
    out.append(line, static_cast<size_t>(n));
    out += '\n';
}

} // namespace

const char *pictureSignature(const unsigned char *data, size_t size)
{
    for (const Signature &s : signatures)
        if (size >= s.bytes.size() && std::memcmp(data, s.bytes.data(), s.bytes.size()) == 0)
            return s.format;
    return nullptr;
}

bool beginsSignature(const unsigned char *data, size_t size)
{
    for (const Signature &s : signatures)
        if (size < s.bytes.size() && std::memcmp(data, s.bytes.data(), size) == 0)
            return true;
    return false;
}

bool decodePicture(const std::vector<unsigned char> &file, Picture &out, std::string &error)
{
    if (!knownFormat(file)) {
        error = "not a PNG, JPEG or binary PPM file";
        return false;
    }
    if (file[0] == 'P' && !netpbmComplete(file)) {
        error = "cannot decode: the file is shorter than its header says";
        return false;
    }
    int width = 0, height = 0, channels = 0;
    unsigned char *rgba = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                                &height, &channels, 4);
    if (!rgba) {
        error = std::string("cannot decode: ") + stbi_failure_reason();
        return false;
    }
    const size_t pixels = size_t(width) * height;
    out.width = width;
    out.height = height;
    out.rgb.resize(pixels * 3);
    out.alpha.clear();
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned alpha = rgba[4 * i + 3];
        for (int c = 0; c < 3; ++c)
            out.rgb[3 * i + c] = static_cast<unsigned char>((rgba[4 * i + c] * alpha + 127) / 255);
        if (alpha < 255 && out.alpha.empty())
            out.alpha.assign(pixels, 255);
        if (!out.alpha.empty())
            out.alpha[i] = static_cast<unsigned char>(alpha);
    }
    stbi_image_free(rgba);
    return true;
}

Picture fitToCanvas(const Picture &in)
{
    Picture out;
    if (in.width <= 0 || in.height <= 0)
        return out;
    if (in.width >= in.height) {
        out.width = canvasSide;
        out.height = static_cast<int>((int64_t(in.height) * canvasSide + in.width / 2) / in.width);
    } else {
        out.height = canvasSide;
        out.width = static_cast<int>((int64_t(in.width) * canvasSide + in.height / 2) / in.height);
    }
    out.width = std::max(out.width, 1);
    out.height = std::max(out.height, 1);

    if (out.width == in.width && out.height == in.height) {
        out.rgb = in.rgb;
        out.alpha = in.alpha;
        return out;
    }
    out.rgb.resize(size_t(out.width) * out.height * 3);
    if (!in.alpha.empty())
        out.alpha.resize(size_t(out.width) * out.height);
    if (out.width <= in.width && out.height <= in.height) {
        // Each canvas pixel the exact average of the area of the picture it
        // covers, parts of pixels weighed by their part; of the values as
        // they are, as the canvas shows them, with no gamma applied. The
        // colours are over black already, so opacity averages on its own.
        auto shrink = [&](const std::vector<unsigned char> &from, std::vector<unsigned char> &to,
                          int channels) {
            if (!stbir_resize_uint8_generic(from.data(), in.width, in.height, 0, to.data(),
                                            out.width, out.height, 0, channels,
                                            STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                            STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR, nullptr))
                throw std::bad_alloc(); // its only failure: no memory for its buffers
        };
        shrink(in.rgb, out.rgb, 3);
        if (!in.alpha.empty())
            shrink(in.alpha, out.alpha, 1);
        return out;
    }
    // Enlarged by the nearest pixel, so that edges stay sharp and each
    // picture pixel is a block of canvas pixels in one colour.
    const std::vector<int> sx = nearestSources(in.width, out.width),
                           sy = nearestSources(in.height, out.height);
    for (int oy = 0; oy < out.height; ++oy)
        for (int ox = 0; ox < out.width; ++ox) {
            const size_t to = size_t(oy) * out.width + ox,
                         from = size_t(sy[oy]) * in.width + sx[ox];
            for (int c = 0; c < 3; ++c)
                out.rgb[to * 3 + c] = in.rgb[from * 3 + c];
            if (!in.alpha.empty())
                out.alpha[to] = in.alpha[from];
        }
    return out;
}

std::string pictureCommands(const Picture &picture)
{
    std::string out;
    // Blocks that reach the previous row, ordered by x1; a run on the next
    // row with the same columns and colour extends one instead of starting
    // its own.
    std::vector<Block> open, next;
    for (int y = 0; y < picture.height; ++y) {
        const unsigned char *row = &picture.rgb[size_t(y) * picture.width * 3];
        const unsigned char *rowAlpha =
            picture.alpha.empty() ? nullptr : &picture.alpha[size_t(y) * picture.width];
        auto transparent = [&](int x) { return rowAlpha && rowAlpha[x] == 0; };
        size_t o = 0;
        next.clear();
        for (int x = 0; x < picture.width;) {
            const Colour colour{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
            int end = x;
            if (transparent(x)) {
                // Not drawn: a run that ends the blocks above it, and none of its own.
                while (end + 1 < picture.width && transparent(end + 1))
                    ++end;
            } else {
                while (end + 1 < picture.width && !transparent(end + 1) &&
                       Colour{row[3 * (end + 1)], row[3 * (end + 1) + 1], row[3 * (end + 1) + 2]} ==
                           colour)
                    ++end;
            }
            while (o < open.size() && open[o].x1 < x)
                emit(open[o++], out);
            if (transparent(x)) {
                x = end + 1;
                continue;
            }
            if (o < open.size() && open[o].x1 == x && open[o].x2 == end &&
                open[o].colour == colour) {
                Block grown = open[o++];
                grown.y2 = y;
                next.push_back(grown);
            } else {
                next.push_back(Block{x, end, y, y, colour});
            }
            x = end + 1;
        }
        while (o < open.size())
            emit(open[o++], out);
        open.swap(next);
    }
    for (const Block &b : open)
        emit(b, out);
    out += "F\n";
    return out;
}
