/*
 * Runs commands through runCommand against a recording canvas and quotes text through
 * quoteCommand, needing no window or connection. The first table pairs each command with the
 * canvas calls and the standard output expected of it, and one parameterised test checks both. A
 * second table holds quoted text against exact strings. After it, unquote reverses the quoting to
 * show that bytes 1 to 255 survive it, and the last test checks what happens when a buffer is
 * exactly full or too small. Each test makes its own canvas or buffer, so their order does not
 * matter.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_entries.h"
#include "commands.h"
#include "protocol.h"
#include "recording_canvas.h"

namespace {

// A rejected command has an empty calls list, so the test also proves that it drew nothing.
struct Case {
    const char *command;
    std::vector<CanvasCall> calls;
    std::string report; // everything printed, "" for nothing
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Going through
// std::string shows the command quoted, with its control bytes escaped.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << testing::PrintToString(std::string(c.command));
}

// Runs the command and returns what it printed.
std::string runCapturing(Canvas &canvas, const char *command)
{
    testing::internal::CaptureStdout();
    runCommand(canvas, command);
    // Moves what stdio still buffers to the captured descriptor before the text is read back.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class CommandTest : public testing::TestWithParam<Case> {};

TEST_P(CommandTest, CarriesOutOrReports)
{
    const Case &c = GetParam();
    // The set-up call is already taken from this canvas, so the record compared below holds the
    // command's own calls alone.
    CanvasHandle canvas = recordingCanvas();
    EXPECT_EQ(runCapturing(*canvas, c.command), c.report);
    EXPECT_EQ(takeCanvasCalls(*canvas), c.calls);
}

// A pixel is recorded as a rectangle whose corners coincide, hence 10 20 twice.
const CanvasCall red1020 = rectCall(10, 20, 10, 20, 255, 0, 0);

// clang-format off
INSTANTIATE_TEST_SUITE_P(Commands, CommandTest, testing::Values(
    Case{"P 10 20 255 0 0", {red1020}, ""},
    Case{"Pixel 10 20 255 0 0", {red1020}, ""},
    Case{"P 10 20 255 0 0 extra", {red1020}, ""},
    Case{"P\t10\v20\f255 0  0", {red1020}, ""},
    // The first word is skipped whole, digits and all.
    Case{"P10 20 30 40 50 60", {rectCall(20, 30, 20, 30, 40, 50, 60)}, ""},
    Case{"P +1 -2 300 -5 0x1", {rectCall(1, -2, 1, -2, 300, -5, 0)}, ""},
    Case{"P 1 2 3 4 5x", {rectCall(1, 2, 1, 2, 3, 4, 5)}, ""},
    Case{"P 10 20 255 0", {}, "Invalid Pixel Command: \"P 10 20 255 0\"\n"},
    Case{"P 1 2 3 4 x", {}, "Invalid Pixel Command: \"P 1 2 3 4 x\"\n"},
    Case{"P", {}, "Invalid Pixel Command: \"P\"\n"},
    Case{"R 1 2 3 4 5 6 7", {rectCall(1, 2, 3, 4, 5, 6, 7)}, ""},
    Case{"Rect -100 -100 1000 1000 255 255 255 and more",
         {rectCall(-100, -100, 1000, 1000, 255, 255, 255)}, ""},
    Case{"R 10 10 5 5 0 0 255", {rectCall(10, 10, 5, 5, 0, 0, 255)}, ""},
    Case{"R 1 2 3 4 5 6", {}, "Invalid Rectangle Command: \"R 1 2 3 4 5 6\"\n"},
    Case{"R 1 2 3 4 5 6 - 7", {}, "Invalid Rectangle Command: \"R 1 2 3 4 5 6 - 7\"\n"},
    Case{"C", {clearCall()}, ""},
    Case{"Clear", {clearCall()}, ""},
    Case{"C 1 2", {clearCall()}, ""},
    Case{"F", {presentCall()}, ""},
    Case{"Flush", {presentCall()}, ""},
    Case{"p 10 20 255 0 0", {}, "Ignoring Unknown Command: \"p 10 20 255 0 0\"\n"},
    Case{" P 10 20 255 0 0", {}, "Ignoring Unknown Command: \" P 10 20 255 0 0\"\n"},
    Case{"c", {}, "Ignoring Unknown Command: \"c\"\n"},
    // Bytes outside printable ASCII are shown, never sent raw to the
    // operator's terminal; a backslash is doubled.
    Case{"X\x1b[31m", {}, "Ignoring Unknown Command: \"X\\x1b[31m\"\n"},
    Case{"Q\x01\x7f\\x \xc3\xa9\t", {}, "Ignoring Unknown Command: \"Q\\x01\\x7f\\\\x \\xc3\\xa9\\x09\"\n"},
    Case{"P \x1b 1 2 3 4", {}, "Invalid Pixel Command: \"P \\x1b 1 2 3 4\"\n"},
    Case{"R\x08", {}, "Invalid Rectangle Command: \"R\\x08\"\n"}));
// clang-format on

struct QuoteCase {
    const char *command;
    const char *quoted;
};

class Quote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, ShowsOnlyPrintableAsciiRaw)
{
    // Room for the worst case: each byte becomes the four characters of \xNN, plus one for the
    // terminating null.
    char quoted[protocol::longestCommand * 4 + 1];
    size_t n = quoteCommand(GetParam().command, quoted, sizeof quoted);
    EXPECT_STREQ(quoted, GetParam().quoted);
    // The returned length leaves out the terminating null.
    EXPECT_EQ(n, strlen(GetParam().quoted));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Bytes, Quote,
    ::testing::Values(
        QuoteCase{" ~AZaz09\"#", " ~AZaz09\"#"},       // printable ASCII, edges included
        QuoteCase{"\x01\x1f\x7f", "\\x01\\x1f\\x7f"}, // C0 and DEL
        QuoteCase{"\x80\x9b\x9c\x9d\x9f", "\\x80\\x9b\\x9c\\x9d\\x9f"}, // C1: CSI, ST, OSC
        QuoteCase{"X\x9d" "2;OWNED\x9c", "X\\x9d" "2;OWNED\\x9c"}, // an 8-bit retitle
        QuoteCase{"\xa0\xc3\xa9\xff", "\\xa0\\xc3\\xa9\\xff"}, // Latin-1 and UTF-8 alike
        QuoteCase{"\\", "\\\\"},
        // The text \x1b and a real ESC are told apart.
        QuoteCase{"\\x1b", "\\\\x1b"},
        QuoteCase{"\x1b", "\\x1b"}));
// clang-format on

// Undoes the quoting; false on anything quoteCommand never writes.
static bool unquote(const std::string &quoted, std::string &bytes)
{
    bytes.clear();
    // No step here: each branch moves i past what it read, by 1, 2 or 4 characters.
    for (size_t i = 0; i < quoted.size();) {
        unsigned char c = quoted[i];
        if (c < 0x20 || c >= 0x7f)
            return false;
        if (c != '\\') {
            bytes += quoted[i++];
        } else if (quoted.compare(i, 2, "\\\\") == 0) {
            // The doubled backslash is matched before \x, so \\x1b reads as a backslash and then
            // the plain characters x1b, not as an ESC byte.
            bytes += '\\';
            i += 2;
        } else if (quoted.compare(i, 2, "\\x") == 0 && i + 4 <= quoted.size()) {
            // For \x1b the two digits "1b" give 27; the size test above keeps both digits inside
            // the string.
            bytes += static_cast<char>(std::stoi(quoted.substr(i + 2, 2), nullptr, 16));
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

TEST(QuoteCommand, EveryByteReadsBackExactly)
{
    // Each byte alone, after a backslash, and before "x1b", so a doubled
    // backslash can never be mistaken for the start of an escape.
    for (int b = 1; b < 256; ++b) {
        for (const std::string &command :
             {std::string(1, static_cast<char>(b)), "\\" + std::string(1, static_cast<char>(b)),
              std::string(1, static_cast<char>(b)) + "x1b"}) {
            char quoted[protocol::longestCommand * 4 + 1];
            quoteCommand(command.c_str(), quoted, sizeof quoted);
            std::string back;
            ASSERT_TRUE(unquote(quoted, back)) << "byte " << b << ": " << quoted;
            EXPECT_EQ(back, command) << "byte " << b << ": " << quoted;
        }
    }
}

TEST(QuoteCommand, LongestCommandOfControlBytesFitsAndSmallBuffersTruncateWhole)
{
    // Every byte needs an escape, so 510 of them give 2040 characters.
    std::string command(510, '\x1f');
    char quoted[protocol::longestCommand * 4 + 1];
    EXPECT_EQ(quoteCommand(command.c_str(), quoted, sizeof quoted), 510u * 4);
    EXPECT_EQ(std::string(quoted, 8), "\\x1f\\x1f");

    char small[6];
    // One character, a four-character escape and the null fill all 6 bytes, so z is left out.
    EXPECT_EQ(quoteCommand("a\x01z", small, sizeof small), 5u);
    EXPECT_STREQ(small, "a\\x01");
    // Here the escape would need 2 + 4 + 1 = 7 bytes, so it is dropped whole. Output stops there:
    // z is not written either, though it would fit.
    EXPECT_EQ(quoteCommand("ab\x01z", small, sizeof small), 2u); // no half escape
    EXPECT_STREQ(small, "ab");
}

} // namespace
