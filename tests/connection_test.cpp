// The reader over a real loopback connection: a POSIX client sends bytes, the
// test runs connection turns as the main loop would, and the recording canvas
// and the captured reports show what was carried out.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <SDL/SDL_net.h>

#include "connection.h"
#include "framing_cases.h"
#include "net.h"
#include "protocol.h"
#include "recording_canvas.h"
#include "report_pipe.h"
#include "socket_options.h"

namespace {

const std::string established = protocol::established + std::string("\n");
const std::string closed = protocol::closed + std::string("\n");
const std::string tooLong = protocol::tooLong + std::string("\n");

// The report of an unknown command of printable characters, with its line feed.
std::string unknown(const std::string &command)
{
    return protocol::unknownCommand + std::string(": \"") + command + "\"\n";
}

class ReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDLNet_Init(), 0) << SDLNet_GetError();
        for (int attempt = 0; attempt < 20 && !listener; ++attempt) {
            port = freePort();
            IPaddress address;
            ASSERT_EQ(SDLNet_ResolveHost(&address, nullptr, static_cast<Uint16>(port)), 0);
            listener = SDLNet_TCP_Open(&address);
        }
        ASSERT_NE(listener, nullptr) << SDLNet_GetError();
    }

    void TearDown() override
    {
        for (int fd : clients)
            close(fd);
        if (connection.client)
            SDLNet_TCP_Close(connection.client);
        if (connection.set)
            SDLNet_FreeSocketSet(connection.set);
        if (connection.listening)
            SDLNet_FreeSocketSet(connection.listening);
        if (listener)
            SDLNet_TCP_Close(listener);
        SDLNet_Quit();
    }

    // The listener is open: the first attempt connects.
    int connectClient()
    {
        int fd = ::connectClient(0, port);
        EXPECT_GE(fd, 0);
        clients.push_back(fd);
        return fd;
    }

    static void sendAll(int fd, const std::string &bytes) { ASSERT_TRUE(::sendAll(fd, bytes)); }

    void closeClient(int fd)
    {
        ::closeClient(fd);
        clients.erase(std::find(clients.begin(), clients.end(), fd));
    }

    // Runs connection turns until `done` holds or five seconds pass, and
    // returns what they printed.
    std::string turnUntil(const std::function<bool(const std::string &)> &done)
    {
        testing::internal::CaptureStdout();
        std::string printed;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The captured text can only be read by ending the capture, so
        // each turn gets a capture of its own.
        while (std::chrono::steady_clock::now() < deadline) {
            connectionTurn(listener, connection, *canvas, reports);
            fflush(stdout);
            printed += testing::internal::GetCapturedStdout();
            if (done(printed))
                return printed;
            testing::internal::CaptureStdout();
        }
        fflush(stdout);
        printed += testing::internal::GetCapturedStdout();
        return printed;
    }

    // Turns until `count` reports of client ends have been printed.
    std::string turnUntilDrops(int count)
    {
        return turnUntil([count](const std::string &s) {
            int ends = 0;
            for (const std::string &line : {closed, tooLong})
                for (size_t at = s.find(line); at != std::string::npos; at = s.find(line, at + 1))
                    ++ends;
            return ends >= count;
        });
    }

    int port = 0;
    TCPsocket listener = nullptr;
    Connection connection;
    CanvasHandle canvas = recordingCanvas();
    Reports reports; // on standard output, which the tests capture
    std::vector<int> clients;
};

// True once the server has ended the connection of client fd, within five
// seconds: the server sends nothing, so the first thing the client reads is
// the end of the stream, or a reset where bytes it sent were left unread.
bool endedByServer(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1)
        return false;
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

const CanvasCall pixel(int x) { return rectCall(x, 0, x, 0, 1, 2, 3); }
std::string pixelCommand(int x) { return "P " + std::to_string(x) + " 0 1 2 3"; }

// Pads a pixel command with trailing spaces, which the command ignores, to
// exactly `length` characters.
std::string paddedCommand(int x, size_t length)
{
    std::string c = pixelCommand(x);
    c.resize(length, ' ');
    return c;
}

class FramingTest : public ReaderTest, public testing::WithParamInterface<FramingCase> {};

// A client the table leaves open is closed after its bytes, unless the
// reader drops it first.
TEST_P(FramingTest, FramesCommandsAndEndsTheClient)
{
    const FramingCase &c = GetParam();
    int fd = connectClient();
    sendAll(fd, c.bytes);
    if (c.end == ClientEnd::reset) {
        resetClient(fd);
        clients.erase(std::find(clients.begin(), clients.end(), fd));
    } else if (c.end == ClientEnd::close || c.drop.empty()) {
        closeClient(fd);
    }
    std::string reports;
    for (const std::string &line : c.reports)
        reports += line + "\n";
    reports += (c.drop.empty() ? std::string(protocol::closed) : c.drop) + "\n";
    std::string printed = turnUntilDrops(1);
    EXPECT_EQ(printed, established + reports);
    EXPECT_EQ(takeCanvasCalls(*canvas), c.calls);
    EXPECT_EQ(connection.client, nullptr);
    EXPECT_EQ(connection.length, 0);
    EXPECT_STREQ(connection.buffer, "");
}

INSTANTIATE_TEST_SUITE_P(Reader, FramingTest,
                         testing::ValuesIn(loadFramingCases(MOVRA_FRAMING_CASES)),
                         [](const testing::TestParamInfo<FramingCase> &info) {
                             return info.param.name;
                         });

// The first part is taken, and held in the command buffer, before the rest
// is sent.
TEST_F(ReaderTest, CommandSplitAcrossSendsIsOneCommand)
{
    int fd = connectClient();
    turnUntil([](const std::string &s) { return s == established; });
    sendAll(fd, "P 4");
    turnUntil([this](const std::string &) { return connection.length == 3; });
    ASSERT_EQ(std::string(connection.buffer), "P 4") << "the first part was not received alone";
    sendAll(fd, "2 0 1 2 3\n");
    closeClient(fd);
    EXPECT_EQ(turnUntilDrops(1), closed);
    EXPECT_EQ(takeCanvasCalls(*canvas), std::vector<CanvasCall>{pixel(42)});
}

// A second client waits in the backlog while the first is served, then is
// served whole, in order, starting with an empty buffer and nothing held;
// each dropped client sees its connection end, and a third, which connects
// after both drops, is served as they were.
TEST_F(ReaderTest, QueuedClientIsServedAfterTheFirstIsDropped)
{
    int first = connectClient();
    turnUntil([](const std::string &s) { return s == established; });
    int second = connectClient();
    sendAll(second, pixelCommand(20) + "\n" + pixelCommand(21) + "\n");
    // The first leaves an unfinished command and bytes the reader already
    // holds past the over-long one: neither may reach the second client.
    sendAll(first,
            pixelCommand(10) + "\n" + paddedCommand(11, 511) + "\n" + pixelCommand(12) + "\nP 13");
    EXPECT_EQ(turnUntilDrops(1), tooLong);
    EXPECT_TRUE(endedByServer(first)) << "the client dropped for a long command is still connected";
    shutdown(second, SHUT_WR);
    EXPECT_EQ(turnUntilDrops(1), established + std::string(closed));
    EXPECT_TRUE(endedByServer(second)) << "the client that ended its stream is still connected";
    EXPECT_EQ(takeCanvasCalls(*canvas), (std::vector<CanvasCall>{pixel(10), pixel(20), pixel(21)}));
    int third = connectClient();
    sendAll(third, pixelCommand(30) + "\n");
    closeClient(third);
    EXPECT_EQ(turnUntilDrops(1), established + std::string(closed));
    EXPECT_EQ(takeCanvasCalls(*canvas), std::vector<CanvasCall>{pixel(30)});
    closeClient(first);
    closeClient(second);
}

TEST_F(ReaderTest, NextClientStartsWithAnEmptyBuffer)
{
    int first = connectClient();
    sendAll(first, "P 1 0");
    closeClient(first);
    EXPECT_EQ(turnUntilDrops(1), established + std::string(closed));
    int second = connectClient();
    sendAll(second, " 1 2 3\n");
    closeClient(second);
    EXPECT_EQ(turnUntilDrops(1),
              established + std::string("Ignoring Unknown Command: \" 1 2 3\"\n") + closed);
    EXPECT_TRUE(takeCanvasCalls(*canvas).empty());
}

// How long a few dozen turns that find nothing may take on a loaded
// machine, ms: a turn that waited for the network as the loop does would
// take this for each.
const int quickTurnsMs = 1000;
const int idleTurns = 20;

// Runs idleTurns turns; true when each found nothing to do and they took
// less than quickTurnsMs together.
bool idleTurnsReturnAtOnce(TCPsocket listener, Connection &connection, Canvas &canvas,
                           Reports &reports)
{
    const auto start = std::chrono::steady_clock::now();
    bool found = false;
    for (int i = 0; i < idleTurns; ++i)
        found = connectionTurn(listener, connection, canvas, reports) || found;
    return !found &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(quickTurnsMs);
}

// The turn never waits for the network; the loop waits on the descriptor
// the channel names, which becomes ready with the bytes, and the next turn
// carries out every command they brought.
TEST_F(ReaderTest, IdleClientTurnsReturnAtOnceAndItsDescriptorWakesTheWait)
{
    int fd = connectClient();
    turnUntil([](const std::string &s) { return s == established; });
    ASSERT_GE(channelDescriptor(connection), 0) << "the client's descriptor was not found";
    EXPECT_TRUE(idleTurnsReturnAtOnce(listener, connection, *canvas, reports));
    pollfd ready = {channelDescriptor(connection), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "ready with nothing sent";
    sendAll(fd, pixelCommand(1) + "\n" + pixelCommand(2) + "\n" + pixelCommand(3) + "\n");
    ASSERT_EQ(poll(&ready, 1, 5000), 1) << "the bytes did not make the descriptor ready";
    EXPECT_TRUE(connectionTurn(listener, connection, *canvas, reports));
    EXPECT_EQ(takeCanvasCalls(*canvas), (std::vector<CanvasCall>{pixel(1), pixel(2), pixel(3)}));
}

// With nobody connected the turn returns at once too; the listener's
// descriptor wakes the wait when a client connects, and the next turn
// accepts it.
TEST_F(ReaderTest, TurnWithoutAClientReturnsAtOnceAndTheListenerWakesTheWait)
{
    connection.listenerFd = listenerDescriptor(port);
    ASSERT_GE(channelDescriptor(connection), 0) << "the listener's descriptor was not found";
    EXPECT_TRUE(idleTurnsReturnAtOnce(listener, connection, *canvas, reports));
    connectClient();
    pollfd ready = {channelDescriptor(connection), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1) << "the connection did not make the listener ready";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(connectionTurn(listener, connection, *canvas, reports));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), established);
    EXPECT_NE(connection.client, nullptr);
}

// The accept check runs once for each connection accepted, before the
// client is served or reported.
TEST_F(ReaderTest, AcceptCheckRunsBeforeTheClientIsServed)
{
    struct Seen {
        Connection *connection;
        std::vector<bool> served; // whether a client was being served at each check
    } seen{&connection, {}};
    connection.acceptCheck = [](void *context) {
        Seen &s = *static_cast<Seen *>(context);
        s.served.push_back(s.connection->client != nullptr);
    };
    connection.acceptContext = &seen;
    for (int i = 0; i < 2; ++i) {
        int fd = connectClient();
        EXPECT_EQ(turnUntil([](const std::string &s) { return s == established; }), established);
        closeClient(fd);
        EXPECT_EQ(turnUntilDrops(1), closed);
    }
    EXPECT_EQ(seen.served, (std::vector<bool>{false, false}));
}

// Reports on a pipe that nobody reads: once it is full, the report of an
// unknown command waits, and the channel stops there, carrying out nothing
// after it and taking no new client, while every turn returns at once;
// once the pipe is read, the rest follows in order.
TEST_F(ReaderTest, ChannelStopsWhileAReportWaitsAndGoesOnInOrder)
{
    ReportPipe pipeEnds;
    ASSERT_GE(pipeEnds.ends[1], 0);
    Reports piped;
    piped.fd = pipeEnds.ends[1];
    int fd = connectClient();
    while (connection.client == nullptr)
        connectionTurn(listener, connection, *canvas, piped);
    ASSERT_TRUE(pipeEnds.fill());
    sendAll(fd, "stalled\n" + pixelCommand(5) + "\nafter\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!reportsWait(piped) && std::chrono::steady_clock::now() < deadline)
        connectionTurn(listener, connection, *canvas, piped);
    ASSERT_TRUE(reportsWait(piped)) << "no report waits";
    int next = connectClient(); // waits in the backlog behind the first
    EXPECT_TRUE(idleTurnsReturnAtOnce(listener, connection, *canvas, piped));
    EXPECT_TRUE(takeCanvasCalls(*canvas).empty())
        << "a command after the waiting report was carried out";

    std::string out = readAvailable(pipeEnds.ends[0]);
    closeClient(fd);
    const std::string want =
        established + unknown("stalled") + unknown("after") + closed + established;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string reports;
    while (reports != want && std::chrono::steady_clock::now() < until) {
        sendReports(piped);
        connectionTurn(listener, connection, *canvas, piped);
        out += readAvailable(pipeEnds.ends[0], 1);
        reports = pipeEnds.reports(out);
    }
    closeClient(next);
    EXPECT_EQ(reports, want);
    EXPECT_EQ(takeCanvasCalls(*canvas), std::vector<CanvasCall>{pixel(5)});
}

// The turn that brings what it has handed the renderer to the bound ends
// there and waits for the renderer, however many commands are held. A turn
// may end sooner on its time budget (a loaded machine), so the commands are
// counted over the turns up to that first wait.
TEST_F(ReaderTest, TurnEndsAtTheBoundOnTheRenderersBacklog)
{
    int fd = connectClient();
    turnUntil([](const std::string &s) { return s == established; });
    const long perRect = protocol::canvasArea + primitiveCost;
    const size_t bounded = static_cast<size_t>((firstBound + perRect - 1) / perRect);
    std::string rects;
    for (size_t i = 0; i < 3 * bounded; ++i)
        rects += "R 0 0 511 511 1 2 3\n";
    sendAll(fd, rects);
    takeCanvasCalls(*canvas);
    const long marks = canvasMarks(*canvas);
    size_t calls = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (canvasMarks(*canvas) == marks && std::chrono::steady_clock::now() < deadline) {
        connectionTurn(listener, connection, *canvas, reports);
        calls += takeCanvasCalls(*canvas).size();
    }
    ASSERT_GT(canvasMarks(*canvas), marks) << "no turn waited for the renderer";
    // The bound is looked at after each run of up to maxRun commands.
    EXPECT_GE(calls, bounded);
    EXPECT_LT(calls, bounded + maxRun);
}

// The bound on the renderer's backlog follows the waits for it, here a
// recording canvas whose marks take a set time: a wait longer than
// backlogWait shrinks the bound in proportion, never below leastBound; one
// under half as long doubles it, never above mostBound.
TEST_F(ReaderTest, BacklogBoundFollowsTheWaitsForTheRenderer)
{
    int fd = connectClient();
    turnUntil([](const std::string &s) { return s == established; });
    const long perRect = protocol::canvasArea + primitiveCost;
    // Runs turns until one waits for the renderer, with enough full-canvas
    // rectangles sent for the bound to be reached; returns the bound after.
    auto boundAfterWait = [&](std::chrono::milliseconds wait) {
        setCanvasMarkWait(*canvas, wait);
        std::string rects;
        for (long i = 0; i <= connection.backlogBound / perRect + maxRun; ++i)
            rects += "R 0 0 511 511 1 2 3\n";
        sendAll(fd, rects);
        const long marks = canvasMarks(*canvas);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (canvasMarks(*canvas) == marks && std::chrono::steady_clock::now() < deadline)
            connectionTurn(listener, connection, *canvas, reports);
        takeCanvasCalls(*canvas);
        EXPECT_GT(canvasMarks(*canvas), marks) << "no turn waited for the renderer";
        return connection.backlogBound;
    };
    ASSERT_EQ(connection.backlogBound, firstBound);
    const std::chrono::milliseconds slow(2 * backlogWait);
    long bound = firstBound;
    for (int i = 0; i < 10 && bound > leastBound; ++i) {
        const long shrunk = boundAfterWait(slow);
        EXPECT_LE(shrunk, std::max(bound / 2, leastBound))
            << "after a wait of " << slow.count() << " ms";
        EXPECT_GE(shrunk, leastBound);
        bound = shrunk;
    }
    EXPECT_EQ(bound, leastBound);
    EXPECT_EQ(boundAfterWait(slow), leastBound) << "shrunk below leastBound";
    bound = leastBound;
    while (bound < mostBound) {
        const long doubled = boundAfterWait(std::chrono::milliseconds(0));
        EXPECT_EQ(doubled, std::min(2 * bound, mostBound)) << "after a quick wait";
        if (doubled <= bound)
            break;
        bound = doubled;
    }
    EXPECT_EQ(boundAfterWait(std::chrono::milliseconds(0)), mostBound) << "grew above mostBound";
    setCanvasMarkWait(*canvas, std::chrono::milliseconds(0));
}

} // namespace
