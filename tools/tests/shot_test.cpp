// The real movra-shot binary: its usage, each failure as one message, and a
// window read back into a PNG, on a private X server with a window of the
// title it looks for.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "picture.h"
#include "process.h"
#include "protocol.h"
#include "xserver.h"

namespace {

// Applied to each wait separately: finding the window, reading the output and waiting for the
// exit. It must stay above those 10 s, or a run that gives up by itself would be cut short.
constexpr int runLimitMs = 30000; // movra-shot waits 10 s by default for a window that never comes

enum class Display { unset, unreachable, noWindow, window };

struct ShotCase {
    const char *name;
    std::vector<std::string> args; // "OUT" is the path of a file to write
    Display display;
    int status;
    const char *out;           // the start of standard output, or "" for none
    const char *err;           // the start of standard error's only line, or "" for none
    int withinMs = runLimitMs; // the run ends sooner than this
};

// Cases must use this array and not a literal with the same text: the test recognises the usage
// message by its address, and exempts only that from the one-line rule.
const char usageStart[] = "Usage: DISPLAY=:N movra-shot [OPTION]... OUT.png\n";

const ShotCase shotCases[] = {
    {"Help", {"--help"}, Display::unset, 0, usageStart, ""},
    {"ShortHelp", {"-h"}, Display::unset, 0, usageStart, ""},
    {"NoFile", {}, Display::window, 2, "", usageStart},
    {"TwoFiles", {"OUT", "OUT"}, Display::window, 2, "", usageStart},
    {"DisplayUnset", {"OUT"}, Display::unset, 2, "", "movra-shot: DISPLAY is not set"},
    {"DisplayUnreachable", {"OUT"}, Display::unreachable, 1, "", "movra-shot: cannot open display"},
    // Well before the 10 s it waits by default.
    {"NoWindow",
     {"--wait", "0.2", "OUT"},
     Display::noWindow,
     1,
     "",
     "movra-shot: no window titled",
     5000},
    {"WaitNotANumber",
     {"--wait", "soon", "OUT"},
     Display::window,
     2,
     "",
     "movra-shot: invalid wait: soon"},
    {"WaitWithoutSeconds",
     {"OUT", "--wait"},
     Display::window,
     2,
     "",
     "movra-shot: option '--wait' requires an argument; see movra-shot --help\n"},
    {"FileUnwritable",
     {"/nonexistent/shot.png"},
     Display::window,
     1,
     "",
     "movra-shot: cannot write /nonexistent/shot.png"},
    {"Saved", {"OUT"}, Display::window, 0, "", ""},
    {"SavedAfterDoubleDash", {"--wait", "1", "--", "OUT"}, Display::window, 0, "", ""},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const ShotCase &c, std::ostream *out) { *out << c.name; }

class Shot : public ::testing::TestWithParam<ShotCase> {
protected:
    // Runs after a failed ASSERT too, and for cases that started no server. The connection closes
    // before the server stops, because Xlib by default ends the whole process when its server goes
    // away.
    void TearDown() override
    {
        closeDisplay(display);
        stopXvfb(xvfb);
        unlink(file.c_str());
    }

    Xvfb xvfb;
    _XDisplay *display = nullptr;
    // The process id keeps parallel test processes apart. Cases within one process share the path,
    // so a leftover file would make a later failing case look as if it had written one.
    std::string file = "/tmp/movra-shot-test-" + std::to_string(getpid()) + ".png";
};

const unsigned long shownColour = 0x3366cc; // the window's background, 24-bit TrueColor

TEST_P(Shot, RunsAsItSays)
{
    const ShotCase &c = GetParam();
    std::vector<std::string> env = {"DISPLAY"};
    if (c.display == Display::unreachable)
        env = {"DISPLAY=:4987"};
    if (c.display == Display::noWindow || c.display == Display::window) {
        std::string error;
        ASSERT_TRUE(startXvfb(xvfb, error)) << error;
        ASSERT_TRUE(openDisplay(xvfb.display, display, error)) << error;
        env = {"DISPLAY=" + xvfb.display};
    }
    if (c.display == Display::window) {
        // The server paints the background itself once the window is mapped, so the test needs no
        // drawing or event loop.
        Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 30, 0, 0,
                                            shownColour);
        XStoreName(display, window, protocol::windowTitle);
        XMapWindow(display, window);
        XWindowId found = 0;
        // The program starts only once the window can be found, so its own wait is not spent on
        // the test's setup.
        ASSERT_TRUE(findWindow(display, protocol::windowTitle, runLimitMs, found));
    }
    std::vector<std::string> args = c.args;
    for (std::string &arg : args)
        if (arg == "OUT")
            arg = file;
    Server shot;
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(startProgram(MOVRA_SHOT, args, env, shot, error)) << error;
    std::vector<std::string> lines;
    // Output is read before the exit is awaited: a child blocked on a full pipe would never exit.
    ASSERT_TRUE(readAllLines(shot, runLimitMs, lines));
    int status = -1;
    ASSERT_TRUE(waitForExit(shot, runLimitMs, status));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(c.withinMs));
    stopServer(shot); // reads what is left of standard error
    EXPECT_EQ(status, c.status);
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    // An empty expectation matches any text as a prefix, so the next check is what demands
    // silence.
    EXPECT_EQ(out.compare(0, strlen(c.out), c.out), 0) << out;
    EXPECT_EQ(out.empty(), !*c.out) << out;
    if (*c.err) {
        EXPECT_EQ(shot.errors.compare(0, strlen(c.err), c.err), 0) << shot.errors;
        if (c.err != usageStart) {
            // The first newline must also be the last character: "ab\n" has it at 2, and its size
            // is 3.
            EXPECT_EQ(shot.errors.find('\n'), shot.errors.size() - 1)
                << "not one line: " << shot.errors;
        }
    } else {
        EXPECT_EQ(shot.errors, "");
    }

    // A missing file leaves the stream failed and the vector empty, which is what the failing
    // cases and --help expect.
    std::ifstream saved(file, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(saved)),
                                     std::istreambuf_iterator<char>());
    if (c.status != 0 || c.display != Display::window) {
        EXPECT_TRUE(bytes.empty()) << "a file was written";
        return;
    }
    Picture picture;
    ASSERT_TRUE(decodePicture(bytes, picture, error)) << error;
    ASSERT_EQ(picture.width, 40);
    ASSERT_EQ(picture.height, 30);
    // Three bytes make a pixel: 0x33, 0x66, 0xcc join to 0x3366cc. The first mismatch ends the
    // test, sparing up to 1200 messages.
    for (size_t i = 0; i < picture.rgb.size(); i += 3)
        ASSERT_EQ((picture.rgb[i] << 16) | (picture.rgb[i + 1] << 8) | picture.rgb[i + 2],
                  static_cast<int>(shownColour))
            << "pixel " << i / 3;
}

// Names become test name suffixes, as in Tools/Shot.RunsAsItSays/NoWindow, so they must be unique
// and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Tools, Shot, ::testing::ValuesIn(shotCases),
                         [](const ::testing::TestParamInfo<ShotCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
