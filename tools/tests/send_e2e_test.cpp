// movra-send and the examples against the real movra on a private Xvfb:
// what the window shows afterwards is checked pixel by pixel.
#include "harness.h"

#include <stb_image_write.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The biggest picture is a quarter of a million commands; a sanitizer build
// of the server on two busy cores takes a while over them.
constexpr int clientLimitMs = 180000;
constexpr int imageTimeoutMs = 20000;

struct ClientRun {
    int status = -1;
    std::string err;
};

// Runs a client to its end (in this test's network namespace, so port 3124
// is the test's own server) and collects its standard error.
ClientRun runClient(const std::vector<std::string> &argv)
{
    ClientRun r;
    Server client;
    std::string error;
    if (!startProgram(argv[0], {argv.begin() + 1, argv.end()}, {}, client, error)) {
        ADD_FAILURE() << error;
        return r;
    }
    if (!waitForExit(client, clientLimitMs, r.status))
        ADD_FAILURE() << argv[0] << " did not finish";
    // Kills one that has not finished and collects the rest of its errors.
    stopServer(client);
    r.status = client.status;
    r.err = client.errors;
    return r;
}

std::string writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Reports between the client's arrival and its departure, which must be
// none: every command the client sent was understood.
void expectCleanSession(Server &server)
{
    std::vector<std::string> before;
    ASSERT_TRUE(waitForLine(server, establishedLine, lineTimeoutMs));
    ASSERT_TRUE(waitForLine(server, closedLine, lineTimeoutMs, &before));
    for (const std::string &line : before)
        ADD_FAILURE() << "unexpected report: " << line;
}

class SendEndToEnd : public ServerTest {
protected:
    std::string dir;
    void SetUp() override
    {
        ServerTest::SetUp();
        char name[] = "/tmp/movra-send-e2e-XXXXXX";
        dir = mkdtemp(name);
    }
    void TearDown() override
    {
        std::system(("rm -rf " + dir).c_str());
        ServerTest::TearDown();
    }
};

struct PictureCase {
    const char *name;
    std::string file; // written into the test's directory
    Image expected;
    std::string before = "C\n"; // commands sent first, from a file of their own
};

std::string pngOf(int width, int height, int channels, const std::vector<unsigned char> &pixels)
{
    std::string png;
    stbi_write_png_to_func(
        [](void *context, void *data, int size) {
            static_cast<std::string *>(context)->append(static_cast<char *>(data), size_t(size));
        },
        &png, width, height, channels, pixels.data(), width * channels);
    return png;
}

TEST_F(SendEndToEnd, PictureOnScreenMatchesTheFile)
{
    ASSERT_TRUE(start());
    std::vector<PictureCase> cases;

    // 512 x 512: drawn pixel for pixel, nearly every pixel its own colour.
    std::vector<unsigned char> rgb;
    Image exact = expectedPicture({});
    for (int y = 0; y < canvasSize; ++y)
        for (int x = 0; x < canvasSize; ++x) {
            const unsigned r = x & 255, g = y & 255, b = (x / 3 + y / 5) & 255;
            rgb.insert(rgb.end(), {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                   static_cast<unsigned char>(b)});
            exact.pixels[size_t(y) * canvasSize + x] = r << 16 | g << 8 | b;
        }
    cases.push_back({"512 x 512 PNG", pngOf(canvasSize, canvasSize, 3, rgb), exact});

    // 2 x 1 enlarged to 512 x 256, each pixel a 256 x 256 square.
    const Image wide =
        expectedPicture({{0, 0, 255, 255, 0xff, 0x80, 0x00}, {256, 0, 511, 255, 0x00, 0x40, 0xc0}});
    cases.push_back({"2 x 1 PPM", std::string("P6\n2 1\n255\n\xff\x80\x00\x00\x40\xc0", 17), wide});

    // 1 x 3 to 171 x 512: the thirds split at the nearest pixel centres.
    const Image tall = expectedPicture({{0, 0, 170, 170, 0x10, 0x20, 0x30},
                                        {0, 171, 170, 340, 0xff, 0xff, 0xff},
                                        {0, 341, 170, 511, 0x00, 0xff, 0x00}});
    cases.push_back(
        {"1 x 3 PPM", std::string("P6 1 3 255\n\x10\x20\x30\xff\xff\xff\x00\xff\x00", 20), tall});

    // 3 x 1 with an opaque, a transparent and a half transparent pixel, to
    // 512 x 171 over a blue canvas: the transparent third and the rows below
    // the picture keep the blue; the half transparent third is drawn over
    // black.
    const Image holes = expectedPicture({{0, 0, 511, 511, 0, 0, 255},
                                         {0, 0, 170, 170, 0xff, 0x80, 0x00},
                                         {341, 0, 511, 170, 0x64, 0x32, 0x19}});
    cases.push_back(
        {"3 x 1 PNG with transparency",
         pngOf(3, 1, 4, {0xff, 0x80, 0x00, 0xff, 0x12, 0x34, 0x56, 0x00, 0xc8, 0x64, 0x32, 0x80}),
         holes, "C\nR 0 0 511 511 0 0 255\n"});

    // The canvas keeps what came before, so each picture follows a clear,
    // or a picture of its own beneath.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string before = writeFile(dir + "/before" + std::to_string(i), cases[i].before);
        const std::string file = writeFile(dir + "/picture" + std::to_string(i), cases[i].file);
        const ClientRun r = runClient({MOVRA_SEND, before, "--image", file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("movra-send: sent "), std::string::npos) << r.err;
        expectCleanSession(server);
        EXPECT_TRUE(waitForImage(cases[i].expected, imageTimeoutMs));
    }
}

// Inputs that are not regular files give their bytes once, and are read
// as they are sent; each draws its picture. $0 is movra-send, $1 the test's
// directory, holding the case's input in the file "in".
struct StreamCase {
    const char *name;
    std::string script; // run by bash
    std::string input;
    int status;
    std::string message; // on standard error; "@dir" is the test's directory
    Image expected;
};

TEST_F(SendEndToEnd, InputsThatAreNotFilesAreReadOnceAndDraw)
{
    ASSERT_TRUE(start());
    // The FIFO's writer waits for its reader; it gives up with the test.
    const std::string fifo = "mkfifo \"$1/fifo\" && { timeout 120 sh -c 'cat \"$0/in\" > "
                             "\"$0/fifo\"' \"$1\" & } && exec \"$0\" \"$1/fifo\"";
    const std::string red = "C\nR 0 0 99 99 255 0 0\nF\n",
                      green = "C\nR 100 100 199 199 0 255 0\nF\n",
                      blue = "C\nR 200 200 299 299 0 0 255\nF\n";
    const StreamCase cases[] = {
        {"process substitution", "exec \"$0\" <(cat \"$1/in\")", red, 0,
         "movra-send: sent 3 commands, " + std::to_string(red.size()) + " bytes in ",
         expectedPicture({{0, 0, 99, 99, 255, 0, 0}})},
        {"/dev/stdin from a pipe", "cat \"$1/in\" | exec \"$0\" /dev/stdin", green, 0,
         "movra-send: sent 3 commands, " + std::to_string(green.size()) + " bytes in ",
         expectedPicture({{100, 100, 199, 199, 0, 255, 0}})},
        {"FIFO", fifo, blue, 0,
         "movra-send: sent 3 commands, " + std::to_string(blue.size()) + " bytes in ",
         expectedPicture({{200, 200, 299, 299, 0, 0, 255}})},
        {"picture from a process substitution", "exec \"$0\" --image <(cat \"$1/in\")",
         std::string("P6 1 1 255\n\x0a\x14\x1e", 14), 0, "movra-send: sent 2 commands, ",
         expectedPicture({{0, 0, 511, 511, 0x0a, 0x14, 0x1e}})},
        // The lines before the one too long are drawn; what the server holds
        // of it is dropped unfinished when the connection ends.
        {"FIFO with a command too long", fifo,
         "C\nR 0 0 9 9 255 255 255\nF\n" + std::string(600, 'x') + "\nR 0 0 511 511 0 0 255\nF\n",
         1, "movra-send: @dir/fifo:4: command longer than 510 characters",
         expectedPicture({{0, 0, 9, 9, 255, 255, 255}})},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const StreamCase &c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string caseDir = dir + "/" + std::to_string(i);
        ASSERT_EQ(mkdir(caseDir.c_str(), 0755), 0);
        writeFile(caseDir + "/in", c.input);
        const ClientRun r = runClient({"/bin/bash", "-c", c.script, MOVRA_SEND, caseDir});
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string message = c.message;
        if (const size_t at = message.find("@dir"); at != std::string::npos)
            message.replace(at, 4, caseDir);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        expectCleanSession(server);
        EXPECT_TRUE(waitForImage(c.expected, imageTimeoutMs));
    }
}

// How the server is stopped while a movra-send waits behind another client.
enum class Stop { escape, terminate, kill };

const char *nameOf(Stop stop)
{
    return stop == Stop::escape ? "Escape" : stop == Stop::terminate ? "Terminate" : "Kill";
}

void PrintTo(Stop stop, std::ostream *out) { *out << nameOf(stop); }

class QueuedWhenTheServerStops : public SendEndToEnd, public ::testing::WithParamInterface<Stop> {};

// Every byte is at the server's host, in a connection it never accepted:
// its end resets the connection, which is a loss, not a success.
TEST_P(QueuedWhenTheServerStops, IsAConnectionLost)
{
    // The held client is still connected when the server ends.
    ASSERT_TRUE(start({}, {leakOptions(true)}));
    ASSERT_GE(connect(), 0);
    const std::string drawing = "C\nR 0 0 511 511 255 0 0\nF\n";
    Server sender;
    std::string error;
    ASSERT_TRUE(
        startProgram(MOVRA_SEND, {writeFile(dir + "/drawing.txt", drawing)}, {}, sender, error))
        << error;
    EXPECT_TRUE(waitForErrors(sender,
                              "movra-send: every byte is at the server, but it has not closed the "
                              "connection for 1 s",
                              clientLimitMs))
        << sender.errors;
    if (GetParam() == Stop::escape)
        ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
    else
        ASSERT_EQ(kill(server.pid, GetParam() == Stop::terminate ? SIGTERM : SIGKILL), 0);
    int status = -1;
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status));
    int sent = -1;
    EXPECT_TRUE(waitForExit(sender, lineTimeoutMs, sent)) << "movra-send did not end";
    stopServer(sender);
    EXPECT_EQ(sent, 5) << sender.errors;
    EXPECT_NE(sender.errors.find("movra-send: connection lost after " +
                                 std::to_string(drawing.size()) +
                                 " bytes written: Connection reset by peer"),
              std::string::npos)
        << sender.errors;
    EXPECT_EQ(sender.errors.find("movra-send: sent "), std::string::npos) << sender.errors;
    // The server never took it: the held client was its only one.
    std::vector<std::string> rest;
    readAllLines(server, lineTimeoutMs, rest);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), establishedLine), 0);
}

INSTANTIATE_TEST_SUITE_P(Send, QueuedWhenTheServerStops,
                         ::testing::Values(Stop::escape, Stop::terminate, Stop::kill),
                         [](const ::testing::TestParamInfo<Stop> &info) {
                             return std::string(nameOf(info.param));
                         });

struct ExampleCase {
    const char *name;
    std::vector<std::string> argv;
    uint32_t cornerColour; // canvas pixel (0, 0) in the last frame
};

TEST_F(SendEndToEnd, ExamplesDrawAgainstARealServer)
{
    ASSERT_TRUE(start());
    const std::string examples = MOVRA_EXAMPLES;
    const ExampleCase cases[] = {
        {"netcat session", {"sh", examples + "/session.sh"}, 0x101430},
        {"python animation", {"python3", examples + "/bounce.py", "--frames", "40"}, 0x171721},
        {"game of life", {MOVRA_LIFE, "localhost", "3124", "30"}, 0x000000},
    };
    for (const ExampleCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ClientRun r = runClient(c.argv);
        EXPECT_EQ(r.status, 0) << r.err;
        expectCleanSession(server);
        // The last frame is on screen: the corner has its colour and the
        // picture is more than one colour.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(imageTimeoutMs);
        Image got;
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(readWindow(display, window, got));
            shown = got.at(0, 0) == c.cornerColour;
            for (size_t i = 1; shown && i < got.pixels.size() && got.pixels[i] == got.pixels[0];
                 ++i)
                shown = i + 1 < got.pixels.size();
            if (!shown)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(shown) << "corner " << std::hex << got.at(0, 0);
    }
}

} // namespace
