// The start-up's reading of the window's size from the command line, on a
// table of argument vectors.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "startup.h"

namespace {

struct SizeCase {
    std::vector<const char *> args; // after the program's name
    int width, height;
    std::string report;
};

void PrintTo(const SizeCase &c, std::ostream *out)
{
    for (const char *a : c.args)
        *out << '[' << a << ']';
}

class DisplaySizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(DisplaySizeTest, ReadsTwoArgumentsOnly)
{
    const SizeCase &c = GetParam();
    std::vector<char *> argv{const_cast<char *>("movra")};
    for (const char *a : c.args)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    int width = 512, height = 512;
    testing::internal::CaptureStdout();
    readDisplaySize(static_cast<int>(argv.size()) - 1, argv.data(), width, height);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arguments, DisplaySizeTest, testing::Values(
    SizeCase{{}, 512, 512, ""},
    SizeCase{{"640"}, 512, 512, ""},
    SizeCase{{"640", "480", "1"}, 512, 512, ""},
    SizeCase{{"640", "480"}, 640, 480, "Setting Display Resolution to 640 x 480\n"},
    SizeCase{{"0x280", "0x1e0"}, 640, 480, "Setting Display Resolution to 640 x 480\n"},
    SizeCase{{"010", "010"}, 8, 8, "Setting Display Resolution to 8 x 8\n"},
    SizeCase{{"wide", "480"}, 512, 480, "Setting Display Resolution to 512 x 480\n"},
    SizeCase{{" +700px", "-1"}, 700, -1, "Setting Display Resolution to 700 x -1\n"},
    SizeCase{{"", ""}, 512, 512, "Setting Display Resolution to 512 x 512\n"}));
// clang-format on

} // namespace
