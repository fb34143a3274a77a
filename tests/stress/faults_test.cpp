// Peers that misbehave: a reset in mid-command, a client that half-closes, one
// that sends a byte at a time, one that sends nothing at all, one whose host
// vanishes without a word.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "short_keepalive.h"
#include "stress.h"

using namespace std::string_literals;

namespace {

using FaultTest = ServerTest;

TEST_F(FaultTest, ResetInMidCommandLosesOnlyThatCommand)
{
    ASSERT_TRUE(start());
    int first = connect();
    ASSERT_GE(first, 0);
    // Complete commands before the reset are carried out; the unfinished
    // one would be reported if the next client's bytes were added to it.
    ASSERT_TRUE(sendAll(first, "A1\nR 1 2 3"));
    ASSERT_TRUE(readLinesMatching(server, {unknownLine("A1")}, lineTimeoutMs));
    resetClient(first);
    clients.clear();
    ASSERT_TRUE(readLinesMatching(server, {closedLine}, lineTimeoutMs));

    int second = connect();
    ASSERT_GE(second, 0);
    ASSERT_TRUE(sendAll(second, "\nB1\nC\nP 7 8 0 0 255\nF\n"));
    ASSERT_TRUE(readLinesMatching(server, {unknownLine("B1")}, lineTimeoutMs));
    EXPECT_TRUE(waitForImage(paint({rectCall(7, 8, 7, 8, 0, 0, 255)})));
}

TEST_F(FaultTest, HalfClosedClientIsReadToTheEndThenDroppedAndNeverWrittenTo)
{
    ASSERT_TRUE(start());
    int fd = connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "C\nR 0 0 9 9 0 255 0\nH1\nF\nH2"));
    ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
    // The unfinished H2 goes with the connection.
    ASSERT_TRUE(readLinesMatching(server, {unknownLine("H1"), closedLine}, lineTimeoutMs));
    EXPECT_TRUE(waitForImage(paint({rectCall(0, 0, 9, 9, 0, 255, 0)})));
    // The program has closed its end without a byte for us.
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);

    int next = connect();
    ASSERT_GE(next, 0);
    EXPECT_TRUE(syncServer(server, next, lineTimeoutMs));
}

TEST_F(FaultTest, ByteAtATimeClientFramedAsIfSentWhole)
{
    ASSERT_TRUE(start());
    int fd = connect();
    ASSERT_GE(fd, 0);
    int one = 1;
    ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), 0);
    const std::string bytes = "C\r\nR 10 10 20 20 255 0 0\nS1\rP 30 40 1 2 3\0F\n"s;
    for (char byte : bytes) {
        ASSERT_TRUE(sendAll(fd, std::string(1, byte)));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ASSERT_TRUE(readLinesMatching(server, {unknownLine("S1")}, lineTimeoutMs));
    EXPECT_TRUE(waitForImage(
        paint({rectCall(10, 10, 20, 20, 255, 0, 0), rectCall(30, 40, 30, 40, 1, 2, 3)})));
}

TEST_F(FaultTest, EscapeEndsTheProgramWhileAClientSitsIdle)
{
    // The client is still connected at the end, and its socket is left to
    // the end of the process.
    ASSERT_TRUE(start({}, {leakOptions(true)}));
    int idle = connect();
    ASSERT_GE(idle, 0);
    ASSERT_TRUE(sendAll(idle, "R 1 2")); // and then nothing, ever
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
    int status = -1;
    // The turn waits at most 100 ms for the idle client; a few seconds
    // leave room for a sanitizer build on a busy machine.
    ASSERT_TRUE(waitForExit(server, 5000, status));
    EXPECT_EQ(status, 0);
}

// The keepalive options the program set on the connection whose client end
// is fd, as the short-keepalive stand-in wrote them to log: the option's
// name, then what the program asked for and what the kernel was given.
std::map<std::string, std::pair<int, int>> keepaliveSet(const char *log, int fd)
{
    sockaddr_in own{};
    socklen_t size = sizeof own;
    std::map<std::string, std::pair<int, int>> options;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&own), &size) != 0)
        return options;
    std::ifstream in(log);
    int port = 0, asked = 0, set = 0;
    for (std::string name; in >> port >> name >> asked >> set;)
        if (port == ntohs(own.sin_port))
            options[name] = {asked, set};
    return options;
}

// A live client may sit idle as long as it likes: its kernel answers the
// program's keepalive probes. A client whose host vanishes answers nothing,
// and is dropped once the probes run out, so the client queued behind it is
// served. The program asks for 10 s of silence, then 3 probes 5 s apart, on
// each client's connection; a preloaded stand-in hands the kernel shorter
// times (short_keepalive.h), so the probes run out in seconds.
TEST_F(FaultTest, VanishedPeerDroppedByKeepaliveAndTheNextClientServed)
{
    ASSERT_EQ(std::system("command -v nft >/dev/null"), 0)
        << "nft not found: apt-get install nftables";
    char log[] = "/tmp/movra-keepalive-XXXXXX";
    const int logFd = mkstemp(log);
    ASSERT_GE(logFd, 0);
    close(logFd);
    const std::unique_ptr<char, int (*)(const char *)> removeLog(log, unlink);
    ASSERT_TRUE(start(
        {}, {"LD_PRELOAD="s + MOVRA_SHORT_KEEPALIVE_LIBRARY, keepaliveLogVariable + "="s + log}));
    // The option, what the program asks for and what the stand-in sets.
    auto shortened = [](int seconds) { return std::max(seconds / keepaliveDivisor, 1); };
    const int idle = shortened(10), interval = shortened(5);
    const std::map<std::string, std::pair<int, int>> asked = {{"SO_KEEPALIVE", {1, 1}},
                                                              {"TCP_KEEPIDLE", {10, idle}},
                                                              {"TCP_KEEPINTVL", {5, interval}},
                                                              {"TCP_KEEPCNT", {3, 3}}};
    const int probesOverMs = (idle + 3 * interval) * 1000;
    const int marginMs = 20000; // a sanitizer build on a busy machine

    int live = connect();
    ASSERT_GE(live, 0);
    EXPECT_EQ(keepaliveSet(log, live), asked) << "the live client's connection";
    std::this_thread::sleep_for(std::chrono::milliseconds(probesOverMs + 3 * interval * 1000));
    ASSERT_TRUE(sendAll(live, "still-here\n"));
    ASSERT_TRUE(readLinesMatching(server, {unknownLine("still-here")}, lineTimeoutMs))
        << "an idle live client was dropped";
    closeClient(live);
    clients.clear();
    ASSERT_TRUE(readLinesMatching(server, {closedLine}, lineTimeoutMs));

    int gone = connect();
    ASSERT_GE(gone, 0);
    EXPECT_EQ(keepaliveSet(log, gone), asked) << "the vanishing client's connection";
    ASSERT_TRUE(sendAll(gone, "before\n"));
    ASSERT_TRUE(readLinesMatching(server, {unknownLine("before")}, lineTimeoutMs));
    // Every packet of that connection, either way, is dropped from now on,
    // as if its host had lost power: no reset, no end of stream, no reply.
    sockaddr_in own{};
    socklen_t size = sizeof own;
    ASSERT_EQ(getsockname(gone, reinterpret_cast<sockaddr *>(&own), &size), 0);
    const std::string port = std::to_string(ntohs(own.sin_port));
    const std::string rules =
        "nft add table inet vanish && "
        "nft add chain inet vanish in '{ type filter hook input priority 0; }' && "
        "nft add rule inet vanish in tcp sport " +
        port +
        " drop && "
        "nft add rule inet vanish in tcp dport " +
        port + " drop";
    ASSERT_EQ(std::system(rules.c_str()), 0) << rules;

    int next = connectClient(lineTimeoutMs);
    ASSERT_GE(next, 0);
    clients.push_back(next);
    ASSERT_TRUE(sendAll(next, "next\nP 9 9 0 255 0\nF\n"));
    ASSERT_TRUE(readLinesMatching(server, {closedLine}, probesOverMs + marginMs))
        << "the vanished client was never dropped";
    ASSERT_TRUE(readLinesMatching(server, {establishedLine, unknownLine("next")}, lineTimeoutMs));
    EXPECT_TRUE(waitForImage(paint({rectCall(9, 9, 9, 9, 0, 255, 0)})));
}

} // namespace
