/*
 * Checks the path a picture takes from file bytes to drawing commands: decodePicture turns the
 * bytes into a Picture, fitToCanvas scales it to the canvas, and pictureCommands writes it as P, R
 * and F lines. The commands are compared with exact text for small pictures, and carried out on a
 * grid by render for random and canvas-sized ones, where both the colours and the number of paints
 * per pixel must be right. Pictures and encoded files are built in memory, so no test needs a file
 * on disk. The random pictures come from fixed seeds, so a failure repeats.
 */
#include "picture.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// The channels are int, so a failed check prints them as plain numbers; makePicture narrows them
// to bytes, so they must lie in 0 to 255.
struct Rgb {
    int r, g, b;
};

// The caller passes width * height pixels, row by row from the top, and either as many alpha bytes
// or none. No alpha bytes stands for an opaque picture.
Picture makePicture(int width, int height, const std::vector<Rgb> &pixels,
                    const std::vector<unsigned char> &alpha = {})
{
    Picture p;
    p.width = width;
    p.height = height;
    p.alpha = alpha;
    for (const Rgb &c : pixels) {
        p.rgb.push_back(static_cast<unsigned char>(c.r));
        p.rgb.push_back(static_cast<unsigned char>(c.g));
        p.rgb.push_back(static_cast<unsigned char>(c.b));
    }
    return p;
}

// The position must lie inside the picture. Pixels take three bytes each: in a picture 3 wide, (2,
// 1) starts at byte (1 * 3 + 2) * 3 = 15.
Rgb pixelAt(const Picture &p, int x, int y)
{
    const unsigned char *c = &p.rgb[(size_t(y) * p.width + x) * 3];
    return Rgb{c[0], c[1], c[2]};
}

// Carries the commands out on a grid the way the server does, counting how
// often each pixel is painted, so gaps and overlaps both show.
struct Rendered {
    Picture picture;
    // One counter per pixel, row by row, so a pixel's index here times three is its first byte in
    // picture.rgb.
    std::vector<int> paints;
    // Set by F. As a command after F fails the test, true in a test that passes means that F came
    // last.
    bool endsWithPresent = false;
    // Counts every line, the closing F included.
    int commands = 0;
};

// Takes the commands one line at a time, later ones painting over earlier ones. A line that is
// neither F, P nor R fails the test, but reading goes on, so the remaining commands are still
// checked.
Rendered render(const std::string &commands, int width, int height)
{
    Rendered out;
    out.picture =
        makePicture(width, height, std::vector<Rgb>(size_t(width) * height, Rgb{0, 0, 0}));
    out.paints.assign(size_t(width) * height, 0);
    size_t start = 0;
    while (start < commands.size()) {
        const size_t end = commands.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "unterminated command";
        const std::string line = commands.substr(start, end - start);
        start = end + 1;
        ++out.commands;
        // Checked before the line is examined, so a second F fails just as a drawing command after
        // the first does.
        EXPECT_FALSE(out.endsWithPresent) << "command after F: " << line;
        int x1, y1, x2, y2, r, g, b;
        if (line == "F") {
            out.endsWithPresent = true;
            continue;
        }
        if (std::sscanf(line.c_str(), "P %d %d %d %d %d", &x1, &y1, &r, &g, &b) == 5 &&
            line[0] == 'P') {
            // A single pixel is a rectangle whose corners coincide, so P and R share the painting
            // loop below: P 2 0 paints from (2, 0) to (2, 0).
            x2 = x1;
            y2 = y1;
        } else if (std::sscanf(line.c_str(), "R %d %d %d %d %d %d %d", &x1, &y1, &x2, &y2, &r, &g,
                               &b) != 7 ||
                   line[0] != 'R') {
            ADD_FAILURE() << "unexpected command: " << line;
            continue;
        }
        EXPECT_LE(x1, x2);
        EXPECT_LE(y1, y2);
        // Both corners are inclusive, and what lies outside the grid is clipped without failing:
        // on a grid 3 wide, columns 0 to 5 paint 0, 1 and 2. The clipping also keeps the indexes
        // below within the buffers.
        for (int y = std::max(y1, 0); y <= std::min(y2, height - 1); ++y)
            for (int x = std::max(x1, 0); x <= std::min(x2, width - 1); ++x) {
                unsigned char *c = &out.picture.rgb[(size_t(y) * width + x) * 3];
                c[0] = static_cast<unsigned char>(r);
                c[1] = static_cast<unsigned char>(g);
                c[2] = static_cast<unsigned char>(b);
                ++out.paints[size_t(y) * width + x];
            }
    }
    return out;
}

// Every pixel but the fully transparent ones painted once in its colour;
// those never, so the black the rendering starts from shows there.
void expectDrawnExactly(const Picture &p)
{
    const Rendered r = render(pictureCommands(p), p.width, p.height);
    EXPECT_TRUE(r.endsWithPresent);
    std::vector<unsigned char> want = p.rgb;
    // An opaque picture has no alpha bytes, so the loop does nothing and all its colours are
    // expected as they are.
    for (size_t i = 0; i < p.alpha.size(); ++i)
        if (p.alpha[i] == 0)
            want[3 * i] = want[3 * i + 1] = want[3 * i + 2] = 0;
    EXPECT_EQ(r.picture.rgb, want);
    // Comparing colours cannot tell a black pixel left out from one painted, nor one painted twice
    // in the same colour; the counts can. Any opacity above 0, even 1, calls for one paint. ASSERT
    // stops at the first wrong pixel instead of reporting thousands.
    for (size_t i = 0; i < r.paints.size(); ++i)
        ASSERT_EQ(r.paints[i], p.alpha.empty() || p.alpha[i] ? 1 : 0)
            << "pixel " << i % p.width << "," << i / p.width;
}

// The three channels of grey differ, so a swapped channel shows in the expected text.
const Rgb red{255, 0, 0}, blue{0, 0, 255}, grey{7, 8, 9};

// The pixels run row by row from the top, and expected is the whole output. Since alpha comes last
// and has a default, opaque cases leave it out.
struct CommandCase {
    const char *name;
    int width, height;
    std::vector<Rgb> pixels;
    const char *expected;
    std::vector<unsigned char> alpha = {};
};

// A run merges with the one above only if both ends and the colour match: in the narrower run
// case, columns 0 to 1 are red above but only column 0 below, so the lower red pixel gets its own
// P.
TEST(PictureCommands, RunsBecomeRectanglesAndMatchingRowsMerge)
{
    const CommandCase cases[] = {
        {"run then single", 3, 1, {red, red, blue}, "R 0 0 1 0 255 0 0\nP 2 0 0 0 255\nF\n"},
        {"one colour block", 2, 2, {grey, grey, grey, grey}, "R 0 0 1 1 7 8 9\nF\n"},
        {"columns merge down",
         3,
         2,
         {red, blue, red, red, blue, red},
         "R 0 0 0 1 255 0 0\nR 1 0 1 1 0 0 255\nR 2 0 2 1 255 0 0\nF\n"},
        {"narrower run below does not merge",
         2,
         2,
         {red, red, red, blue},
         "R 0 0 1 0 255 0 0\nP 0 1 255 0 0\nP 1 1 0 0 255\nF\n"},
        {"colour between breaks a column",
         1,
         3,
         {red, blue, red},
         "P 0 0 255 0 0\nP 0 1 0 0 255\nP 0 2 255 0 0\nF\n"},
        {"empty picture only presents", 0, 0, {}, "F\n"},
        {"transparent pixel splits a run and is not drawn",
         4,
         1,
         {red, red, red, blue},
         "P 0 0 255 0 0\nP 2 0 255 0 0\nP 3 0 0 0 255\nF\n",
         {255, 0, 255, 255}},
        {"partly transparent pixels drawn in their colour",
         2,
         1,
         {grey, grey},
         "R 0 0 1 0 7 8 9\nF\n",
         {1, 254}},
        {"transparent row breaks a column",
         1,
         3,
         {red, red, red},
         "P 0 0 255 0 0\nP 0 2 255 0 0\nF\n",
         {255, 0, 255}},
        {"transparent runs of any colour draw nothing",
         3,
         2,
         {red, blue, grey, red, red, red},
         "R 0 1 2 1 255 0 0\nF\n",
         {0, 0, 0, 255, 255, 255}},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the whole text also fixes the order of the commands: by the row a rectangle
        // starts on, then from left to right.
        EXPECT_EQ(pictureCommands(makePicture(c.width, c.height, c.pixels, c.alpha)), c.expected);
    }
}

TEST(PictureCommands, CoverEveryPixelOnceWithItsColour)
{
    std::mt19937 random(1234);
    // Few colours, so runs and merges of every shape occur.
    const Rgb palette[] = {red, blue, grey, {255, 255, 255}};
    // Every other round with transparent pixels among them, which must
    // leave holes of any shape.
    for (int round = 0; round < 40; ++round) {
        // Sides run from 1 to 40, so single rows, single columns and single pixels can occur too.
        const int width = 1 + static_cast<int>(random() % 40),
                  height = 1 + static_cast<int>(random() % 40);
        std::vector<Rgb> pixels;
        std::vector<unsigned char> alpha;
        for (int i = 0; i < width * height; ++i) {
            // The number of colours cycles from 1 to 4 with the round: round 0 is all red, round 3
            // draws on the whole palette. The odd rounds, which have transparent pixels, therefore
            // use two or four colours.
            pixels.push_back(palette[random() % (round % 4 + 1)]);
            // About one pixel in three becomes transparent. In even rounds alpha stays empty,
            // which covers the opaque form.
            if (round % 2)
                alpha.push_back(random() % 3 ? 255 : 0);
        }
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        expectDrawnExactly(makePicture(width, height, pixels, alpha));
    }
}

struct FitCase {
    int width, height, fittedWidth, fittedHeight;
};

// The longer side becomes 512 and the other is scaled alike and rounded: 600 x 700 gives 600 * 512
// / 700 = 438.9, so 439. A side never falls below one pixel: 4000 x 1 would give 0.128 and is
// fitted to 1.
TEST(FitToCanvas, KeepsAspectAndFillsTheLongerSide)
{
    const FitCase cases[] = {{3, 1, 512, 171},    {1, 3, 171, 512}, {1024, 256, 512, 128},
                             {10, 10, 512, 512},  {1, 1, 512, 512}, {4000, 1, 512, 1},
                             {600, 700, 439, 512}};
    for (const FitCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Picture in =
            makePicture(c.width, c.height, std::vector<Rgb>(size_t(c.width) * c.height, grey));
        const Picture out = fitToCanvas(in);
        EXPECT_EQ(out.width, c.fittedWidth);
        EXPECT_EQ(out.height, c.fittedHeight);
        ASSERT_EQ(out.rgb.size(), size_t(out.width) * out.height * 3);
        // A picture of one colour must keep it whether enlarged or averaged. Every 13th pixel each
        // way is sampled, and 8 is the green of grey.
        for (int y = 0; y < out.height; y += 13)
            for (int x = 0; x < out.width; x += 13)
                EXPECT_EQ(pixelAt(out, x, y).g, 8);
    }
}

TEST(FitToCanvas, EnlargesByNearestPixelAndShrinksByAverage)
{
    // 3 x 1 stretched to 512 x 171: each source pixel takes a third.
    const Picture wide = fitToCanvas(makePicture(3, 1, {red, grey, blue}));
    // The first and last rows are probed on both sides of each colour change. The centre of column
    // 170 maps to 170.5 * 3 / 512 = 0.999, still source pixel 0, and that of column 171 to 1.005,
    // pixel 1. Likewise 340 gives 1.995 and 341 gives 2.001.
    for (int y : {0, 170}) {
        EXPECT_EQ(pixelAt(wide, 0, y).r, 255);
        EXPECT_EQ(pixelAt(wide, 170, y).r, 255);
        EXPECT_EQ(pixelAt(wide, 171, y).r, 7);
        EXPECT_EQ(pixelAt(wide, 340, y).r, 7);
        EXPECT_EQ(pixelAt(wide, 341, y).b, 255);
        EXPECT_EQ(pixelAt(wide, 511, y).b, 255);
    }
    // Each of the three colour bands merges into one R over all 171 rows, and F is the fourth
    // command.
    EXPECT_EQ(render(pictureCommands(wide), 512, 512).commands, 4);

    // A 1024 x 1024 checkerboard of black and white averages to mid grey.
    std::vector<Rgb> board;
    // Each canvas pixel covers 2 x 2 source pixels, two black and two white: 510 / 4 = 127.5,
    // which rounds up to the 128 expected below.
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x)
            board.push_back((x + y) % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
    const Picture shrunk = fitToCanvas(makePicture(1024, 1024, board));
    ASSERT_EQ(shrunk.width, 512);
    for (int i : {0, 100, 511})
        EXPECT_EQ(pixelAt(shrunk, i, 511 - i).r, 128);

    // Stripes one pixel wide shrunk by 1.5: each canvas pixel covers a whole
    // stripe and half of the next, so the columns run 85, 85, 170, 170, ...
    // A canvas pixel made of whole source pixels only would show 0, 128,
    // 255, 128.
    std::vector<Rgb> stripes;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 768; ++x)
            stripes.push_back(x % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
    const Picture thirds = fitToCanvas(makePicture(768, 768, stripes));
    ASSERT_EQ(thirds.width, 512);
    // Canvas pixel 0 covers black column 0 and half of white column 1: 127.5 / 1.5 = 85. Pixel 2
    // covers white column 3 and half of black column 4: 255 / 1.5 = 170. The pattern repeats every
    // four canvas columns, hence x % 4.
    for (int x : {0, 1, 2, 3, 200, 201, 202, 203, 510, 511})
        for (int y : {0, 300, 511})
            EXPECT_EQ(pixelAt(thirds, x, y).g, x % 4 < 2 ? 85 : 170) << x << ", " << y;
}

TEST(FitToCanvas, OpacityIsFittedAsTheColoursAre)
{
    // Enlarged: each pixel's opacity goes with its colour.
    const Picture wide = fitToCanvas(makePicture(3, 1, {red, grey, blue}, {255, 0, 128}));
    // Opacity takes one byte per pixel, unlike the three of the colours.
    ASSERT_EQ(wide.alpha.size(), size_t(512) * 171);
    for (int y : {0, 170})
        for (const auto &[x, alpha] :
             {std::pair{0, 255}, {170, 255}, {171, 0}, {340, 0}, {341, 128}, {511, 128}})
            EXPECT_EQ(wide.alpha[size_t(y) * 512 + x], alpha) << x << ", " << y;

    // Shrunk: a 1024 x 1024 checkerboard of opaque white and transparent
    // pixels is half opaque and, over black, mid grey everywhere.
    std::vector<Rgb> board;
    std::vector<unsigned char> alpha;
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x) {
            // The transparent pixels are given as black because a Picture's colours are already
            // laid over black; averaging colours and opacities separately then gives the right
            // result for both.
            const bool opaque = (x + y) % 2;
            board.push_back(opaque ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
            alpha.push_back(opaque ? 255 : 0);
        }
    const Picture shrunk = fitToCanvas(makePicture(1024, 1024, board, alpha));
    ASSERT_EQ(shrunk.alpha.size(), size_t(512) * 512);
    for (int i : {0, 100, 511}) {
        EXPECT_EQ(shrunk.alpha[size_t(511 - i) * 512 + i], 128);
        EXPECT_EQ(pixelAt(shrunk, i, 511 - i).r, 128);
    }

    // An opaque picture stays without opacities, at every kind of fit.
    for (int side : {3, 512, 1024})
        EXPECT_TRUE(fitToCanvas(makePicture(side, side, std::vector<Rgb>(size_t(side) * side, red)))
                        .alpha.empty());
}

TEST(FitToCanvas, ExactCanvasSizeIsDrawnPixelForPixel)
{
    std::mt19937 random(99);
    std::vector<Rgb> pixels;
    for (int i = 0; i < canvasSide * canvasSide; ++i)
        pixels.push_back(i % 5 ? Rgb{int(random() % 256), int(random() % 256), int(random() % 256)}
                               : red);
    const Picture in = makePicture(canvasSide, canvasSide, pixels);
    const Picture out = fitToCanvas(in);
    EXPECT_EQ(out.width, canvasSide);
    EXPECT_EQ(out.height, canvasSide);
    // At a scale of 1 nothing may be blended or shifted, so the bytes must be identical. Four
    // pixels in five have random colours, so a shift or a blend would show.
    EXPECT_EQ(out.rgb, in.rgb);
    expectDrawnExactly(out);
}

// The callback for the stb writers, which may hand over a file in several pieces, so each is
// appended. The context must point to a vector that is empty before a new file starts.
void collect(void *context, void *data, int size)
{
    auto *bytes = static_cast<std::vector<unsigned char> *>(context);
    bytes->insert(bytes->end(), static_cast<unsigned char *>(data),
                  static_cast<unsigned char *>(data) + size);
}

// Takes the string's full length, zero bytes included. A literal that contains \x00 therefore has
// to arrive as a std::string built with an explicit length; otherwise it would end at the first
// zero.
std::vector<unsigned char> bytesOf(const std::string &text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

TEST(DecodePicture, ReadsPpmPgmAndPngWithItsOpacity)
{
    Picture p;
    std::string error;
    ASSERT_TRUE(decodePicture(bytesOf(std::string("P6\n# comment\n3 1\n255\n", 21) +
                                      std::string("\xff\x00\x00\x01\x02\x03\x00\x00\xfe", 9)),
                              p, error))
        << error;
    EXPECT_EQ(p.width, 3);
    EXPECT_EQ(p.height, 1);
    EXPECT_EQ(p.rgb, (std::vector<unsigned char>{255, 0, 0, 1, 2, 3, 0, 0, 254}));

    // Each grey value fills all three channels, so 0x10 becomes 16, 16, 16. The same p is decoded
    // into again, so the nine colour bytes of the picture before must be replaced, not added to.
    ASSERT_TRUE(decodePicture(bytesOf(std::string("P5 1 2 255\n\x10\x80", 13)), p, error)) << error;
    EXPECT_EQ(p.rgb, (std::vector<unsigned char>{16, 16, 16, 128, 128, 128}));
    EXPECT_TRUE(p.alpha.empty());

    const unsigned char rgba[] = {200, 100, 50, 255, 200, 100, 50, 0,
                                  200, 100, 50, 128, 9,   9,   9,  255};
    std::vector<unsigned char> png;
    ASSERT_TRUE(stbi_write_png_to_func(collect, &png, 2, 2, 4, rgba, 2 * 4));
    ASSERT_TRUE(decodePicture(png, p, error)) << error;
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.height, 2);
    // Colours come out laid over black: at opacity 128, 200 becomes 200 * 128 / 255 = 100.4, so
    // 100, and at opacity 0 all three channels become 0 whatever the file held.
    EXPECT_EQ(p.rgb, (std::vector<unsigned char>{200, 100, 50, 0, 0, 0, 100, 50, 25, 9, 9, 9}));
    EXPECT_EQ(p.alpha, (std::vector<unsigned char>{255, 0, 128, 255}));

    // An alpha channel whose pixels are all opaque gives no opacities, as a
    // format without one does.
    const unsigned char opaque[] = {1, 2, 3, 255, 4, 5, 6, 255};
    // collect appends, so without this the new file would follow the old one's bytes.
    png.clear();
    ASSERT_TRUE(stbi_write_png_to_func(collect, &png, 2, 1, 4, opaque, 2 * 4));
    ASSERT_TRUE(decodePicture(png, p, error)) << error;
    EXPECT_EQ(p.rgb, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
    // p still held four opacities from the picture before, so this also shows that decoding clears
    // them.
    EXPECT_TRUE(p.alpha.empty());
}

// JPEG is lossy even at quality 100, so each channel may be off by up to 4. One colour throughout
// leaves no edges to add further loss.
TEST(DecodePicture, ReadsJpegWithinItsLoss)
{
    std::vector<unsigned char> pixels;
    for (int i = 0; i < 16 * 8; ++i)
        pixels.insert(pixels.end(), {30, 160, 220});
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(stbi_write_jpg_to_func(collect, &jpeg, 16, 8, 3, pixels.data(), 100));
    Picture p;
    std::string error;
    ASSERT_TRUE(decodePicture(jpeg, p, error)) << error;
    EXPECT_EQ(p.width, 16);
    EXPECT_EQ(p.height, 8);
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_NEAR(p.rgb[i], pixels[i], 4) << "byte " << i;
}

TEST(DecodePicture, RejectsOtherAndBrokenFiles)
{
    // Begins as a PNG but stops after twelve bytes, before any picture data.
    const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
    const std::vector<unsigned char> cases[] = {
        bytesOf("R 0 0 10 10 255 0 0\n"),
        bytesOf("GIF89a\x01\x00\x01\x00"),
        bytesOf("P3\n1 1\n255\n1 2 3\n"),                                      // plain-text PPM
        bytesOf("P6\n2 2\n255\n\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"), // a byte short
        bytesOf(std::string("P5 # two rows\n1 2 65535\n\x10\x80\x00", 27)),    // 16-bit, short
        std::vector<unsigned char>(png, png + sizeof png),
        {},
    };
    // Each file gets a fresh error string, so the message checked must come from its own decoding.
    for (const auto &file : cases) {
        Picture p;
        std::string error;
        EXPECT_FALSE(decodePicture(file, p, error)) << std::string(file.begin(), file.end());
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
