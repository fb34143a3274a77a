// Every tool's answer to --help, -h and --version, and to an option it has
// not got, from the real binaries: the usage or "NAME VERSION" on standard
// output with status 0, or one line on standard error with status 2. Each
// runs with what it would open, connect to or write at hand, so that a tool
// that goes on to work after its answer shows it.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include "net.h"
#include "process.h"
#include "protocol.h"
#include "xserver.h"

namespace {

constexpr int runLimitMs = 30000;

enum class Answer { usage, version, badOption };

struct OptionCase {
    const char *name;
    const char *arg;
    Answer answer;
};

// movra takes only the first three: it ignores a single other argument.
const OptionCase optionCases[] = {
    {"Help", "--help", Answer::usage},         {"ShortHelp", "-h", Answer::usage},
    {"Version", "--version", Answer::version}, {"UnknownLong", "--version2", Answer::badOption},
    {"UnknownShort", "-x", Answer::badOption},
};
constexpr size_t movraCases = 3;

void PrintTo(const OptionCase &c, std::ostream *out) { *out << c.name; }

struct Tool {
    std::string name;
    std::string path;
    std::string usageLine; // the first line of its usage
};

// Runs the tool with the case's argument first, then `args`, and checks its
// answer: the status, the stream it is on, its first line, and nothing on
// the other stream.
void expectAnswer(const Tool &tool, const OptionCase &c, const std::vector<std::string> &args,
                  const std::vector<std::string> &env)
{
    std::vector<std::string> all = {c.arg};
    all.insert(all.end(), args.begin(), args.end());
    Server program;
    std::string error;
    ASSERT_TRUE(startProgram(tool.path, all, env, program, error)) << error;
    std::vector<std::string> out;
    ASSERT_TRUE(readAllLines(program, runLimitMs, out)) << tool.name << " did not end";
    int status = -1;
    ASSERT_TRUE(waitForExit(program, runLimitMs, status));
    stopServer(program); // reads what is left of standard error
    const std::string &err = program.errors;
    if (c.answer == Answer::badOption) {
        EXPECT_EQ(status, 2);
        EXPECT_TRUE(out.empty()) << out[0];
        EXPECT_EQ(err,
                  tool.name + ": unknown option '" + c.arg + "'; see " + tool.name + " --help\n");
        return;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
    ASSERT_FALSE(out.empty());
    if (c.answer == Answer::usage) {
        EXPECT_EQ(out[0], tool.usageLine);
    } else {
        EXPECT_EQ(out[0], tool.name + " " + MOVRA_VERSION);
        EXPECT_EQ(out.size(), 1u);
    }
}

std::string caseName(const ::testing::TestParamInfo<OptionCase> &info) { return info.param.name; }

class Options : public ::testing::TestWithParam<OptionCase> {
protected:
    void TearDown() override
    {
        if (!workDir.empty()) {
            std::filesystem::current_path(startDir);
            std::filesystem::remove_all(workDir);
        }
        closeDisplay(display);
        stopXvfb(xvfb);
    }

    // Makes an empty directory the working one, until the test ends.
    void enterEmptyDirectory()
    {
        char name[] = "/tmp/movra-options-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr) << errnoText("mkdtemp");
        startDir = std::filesystem::current_path();
        workDir = name;
        std::filesystem::current_path(workDir);
    }

    Xvfb xvfb;
    _XDisplay *display = nullptr;
    std::filesystem::path startDir, workDir;
};

// With a server listening, given by port, and an empty standard input that
// movra-send would connect to send.
TEST_P(Options, Send)
{
    LoopbackListener server;
    ASSERT_GE(server.fd, 0) << errnoText("listen");
    expectAnswer({"movra-send", MOVRA_SEND, "Usage: movra-send [OPTION]... [FILE]..."}, GetParam(),
                 {"--port", std::to_string(server.port), "--wait", "0", "--timeout", "1"}, {});
    EXPECT_FALSE(server.connected()) << "movra-send connected";
}

// With a server listening, given by host and port.
TEST_P(Options, Life)
{
    LoopbackListener server;
    ASSERT_GE(server.fd, 0) << errnoText("listen");
    expectAnswer({"movra-life", MOVRA_LIFE, "Usage: movra-life [HOST [PORT [GENERATIONS]]]"},
                 GetParam(), {"127.0.0.1", std::to_string(server.port), "1"}, {});
    EXPECT_FALSE(server.connected()) << "movra-life connected";
}

// With movra's window on the display and an empty working directory, where
// an argument taken for the file to write would be written.
TEST_P(Options, Shot)
{
    std::string error;
    ASSERT_TRUE(startXvfb(xvfb, error)) << error;
    ASSERT_TRUE(openDisplay(xvfb.display, display, error)) << error;
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 30, 0, 0, 0);
    XStoreName(display, window, protocol::windowTitle);
    XMapWindow(display, window);
    XWindowId found = 0;
    ASSERT_TRUE(findWindow(display, protocol::windowTitle, runLimitMs, found));
    enterEmptyDirectory();
    expectAnswer({"movra-shot", MOVRA_SHOT, "Usage: DISPLAY=:N movra-shot [OPTION]... OUT.png"},
                 GetParam(), {}, {"DISPLAY=" + xvfb.display});
    EXPECT_TRUE(std::filesystem::is_empty(workDir)) << "movra-shot wrote a file";
}

INSTANTIATE_TEST_SUITE_P(Tools, Options, ::testing::ValuesIn(optionCases), caseName);

class MovraOptions : public Options {};

// With no display: movra that went on to start would end with status 1
// before it took the port. tests/e2e/lifecycle_e2e.cpp runs the same
// arguments with a display and the port held.
TEST_P(MovraOptions, Movra)
{
    expectAnswer({"movra", MOVRA_SERVER, "Usage: movra [WIDTH HEIGHT]"}, GetParam(), {},
                 {"DISPLAY", "SDL_VIDEODRIVER"});
}

INSTANTIATE_TEST_SUITE_P(Tools, MovraOptions,
                         ::testing::ValuesIn(optionCases, optionCases + movraCases), caseName);

} // namespace
