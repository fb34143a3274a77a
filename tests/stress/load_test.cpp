// The real program under load: megabytes of garbage, more clients at once
// than the listener's backlog holds, a long run of short connections and a
// 100 MB stream. Each checks every report line the rules predict, then what
// the window shows, descriptors or resident memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "stress.h"

namespace {

const int streamTimeoutMs = 60000; // a long stream under a sanitizer on two busy cores

// Sends bytes from a thread of its own and closes, so the test can read the
// program's reports meanwhile: the program blocks on a full output pipe.
class Sender {
public:
    Sender(int fd, std::string bytes)
        : worker([this, fd, bytes] {
              sent = sendAll(fd, bytes);
              closeClient(fd);
          })
    {
    }
    ~Sender() { join(); }
    bool join()
    {
        if (worker.joinable())
            worker.join();
        return sent;
    }

private:
    bool sent = false;
    std::thread worker;
};

const char terminators[] = {'\n', '\r', '\0'};

// Bytes of every value, in runs of 1 to 500 between terminators, so most
// runs end as commands: a random report, drop or drawing per run.
std::string randomBytes(std::mt19937 &random, size_t size)
{
    std::string out;
    std::uniform_int_distribution<int> byte(0, 255), run(1, 500), term(0, 2);
    while (out.size() < size) {
        for (int n = run(random); n > 0; --n)
            out += static_cast<char>(byte(random));
        out += terminators[term(random)];
    }
    return out;
}

// Text that looks like commands: valid and broken pixels and rectangles,
// words for letters, signs, overflowing numbers, odd white space, control
// bytes, every terminator, padding to the longest command, clears. Never a
// present, so the last frame holds everything drawn since the first clear.
std::string commandShaped(std::mt19937 &random, size_t size)
{
    auto pick = [&random](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    const char *const spaces[] = {" ", "  ", "\t", "\v", "\f", " \t "};
    const char *const words[] = {"", "ixel", "ect", "10", "x"};
    const char *const junk[] = {"x",           "-",   "+",        "0x1", "99999999999",
                                "-2147483649", "1e3", "\x1b[31m", "\x7f"};
    const std::string ends[] = {"\n", "\r", "\r\n", std::string(1, '\0'), "\n\n"};
    std::string out = "C\n";
    while (out.size() < size) {
        std::string c;
        int kind = pick(0, 99);
        if (kind < 60) {
            bool rect = kind < 35;
            c = rect ? "R" : "P";
            c += words[pick(0, 4)];
            int x = pick(-20, 530), y = pick(-20, 530);
            std::vector<int> v = {x, y};
            if (rect) {
                v.push_back(x + pick(-3, 12));
                v.push_back(y + pick(-3, 12));
            }
            for (int i = 0; i < 3; ++i)
                v.push_back(pick(-300, 600));
            int broken = pick(0, 9) == 0 ? pick(0, static_cast<int>(v.size()) - 1) : -1;
            for (size_t i = 0; i < v.size(); ++i) {
                c += spaces[pick(0, 5)];
                c += static_cast<int>(i) == broken
                         ? junk[pick(0, 8)]
                         : (pick(0, 20) ? "" : "+") + std::to_string(v[i]);
            }
            if (pick(0, 4) == 0)
                c += " trailing words";
        } else if (kind < 62) {
            c = pick(0, 1) ? "C" : "Clear 1 2";
        } else if (kind < 85) {
            c = std::string(1, static_cast<char>(pick(0x21, 0x7e)));
            if (c == "C" || c == "F" || c == "P" || c == "R")
                c = "?";
            for (int n = pick(0, 30); n > 0; --n)
                c += static_cast<char>(pick(1, 127));
        } else {
            c = "P 1 1 1 1 1";
            c.resize(pick(11, 510), '.');
        }
        // No terminator inside a command: the control bytes above may
        // include one, which only makes two commands of it.
        out += c;
        out += ends[pick(0, 4)];
    }
    return out;
}

using LoadTest = ServerTest;

TEST_F(LoadTest, GarbageInSeveralConnectionsReportedAsTheRulesSayAndDrawingStillRight)
{
    ASSERT_TRUE(start());
    std::mt19937 random(3124);
    std::vector<std::string> streams = {
        randomBytes(random, 1 << 20), commandShaped(random, 1 << 20),
        randomBytes(random, 1 << 20) + std::string(600, 'x'), commandShaped(random, 1 << 20)};
    std::vector<CanvasCall> lastCalls;
    for (size_t s = 0; s < streams.size(); ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        std::vector<std::string> lines;
        predictClient(streams[s], lines, lastCalls);
        int fd = connectClient(lineTimeoutMs);
        ASSERT_GE(fd, 0);
        Sender sender(fd, streams[s]);
        ASSERT_TRUE(readLinesMatching(server, lines, streamTimeoutMs));
        // The one that runs too long is cut off with bytes still unsent.
        if (lines.back() != tooLongLine) {
            EXPECT_TRUE(sender.join());
        }
    }
    ASSERT_TRUE(streams.size() % 2 == 0); // the last stream is command-shaped
    int fd = connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "F\n"));
    EXPECT_TRUE(waitForImage(paint(lastCalls)));

    ASSERT_TRUE(sendAll(fd, "C\nR 10 10 20 20 255 0 0\nP 300 300 0 255 0\nF\n"));
    EXPECT_TRUE(waitForImage(paint({clearCall(), rectCall(10, 10, 20, 20, 255, 0, 0),
                                    rectCall(300, 300, 300, 300, 0, 255, 0)})));
}

// Threads joined on every way out of a test, so a failed assertion does
// not end the process.
struct Joined {
    std::vector<std::thread> threads;
    ~Joined()
    {
        for (std::thread &t : threads)
            if (t.joinable())
                t.join();
    }
};

// Connections this network namespace has turned away because a listener's
// queue was full, from the kernel's TcpExt counters; -1 if unreadable.
long listenOverflows()
{
    std::ifstream netstat("/proc/net/netstat");
    std::string names, values;
    while (std::getline(netstat, names) && std::getline(netstat, values)) {
        if (names.compare(0, 7, "TcpExt:") != 0)
            continue;
        std::istringstream n(names), v(values);
        for (std::string name, value; n >> name && v >> value;)
            if (name == "ListenOverflows")
                return std::stol(value);
    }
    return -1;
}

// A connection to the program, each attempt given attemptMs: the kernel
// drops the handshake of a connection that finds the listener's queue full,
// and its own retries back off to tens of seconds, in step for every client
// turned away at once. Starting afresh keeps the attempts quick.
int connectPromptly(int timeoutMs)
{
    const int attemptMs = 200;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(protocol::port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt * attemptMs < timeoutMs; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        int error = 0;
        socklen_t length = sizeof error;
        pollfd ready = {fd, POLLOUT, 0};
        bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ||
                         (errno == EINPROGRESS && poll(&ready, 1, attemptMs) == 1 &&
                          getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0);
        if (connected && fcntl(fd, F_SETFL, 0) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

// One client of many at once: connects, sends its commands, half-closes
// and waits for the program to close its end, which it does only after
// reading to the end. A reset instead means the kernel turned the
// connection away with the listener's queue full, before the program saw
// it, so the client tries again. True once served.
bool sendUntilServed(const std::string &bytes)
{
    for (int attempt = 0; attempt < 40; ++attempt) {
        int fd = connectPromptly(streamTimeoutMs);
        if (fd < 0)
            return false;
        timeval patience = {streamTimeoutMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char byte;
        bool served =
            sendAll(fd, bytes) && shutdown(fd, SHUT_WR) == 0 && recv(fd, &byte, 1, 0) == 0;
        int error = errno;
        closeClient(fd);
        if (served)
            return true;
        if (error != ECONNRESET && error != EPIPE)
            return false;
    }
    return false;
}

TEST_F(LoadTest, MoreClientsThanTheBacklogEachServedWholeAloneAndOnceInItsOrder)
{
    // By default the kernel drops the handshake of a connection that finds
    // the listener's queue full and leaves the client to TCP's retransmission
    // timers, tens of seconds at worst; asked to reset instead, it lets the
    // client know at once. This is the private network namespace's setting.
    if (FILE *f = fopen("/proc/sys/net/ipv4/tcp_abort_on_overflow", "w")) {
        fputs("1\n", f);
        fclose(f);
    }
    // The program asks for a backlog of SOMAXCONN; the kernel caps it at
    // this namespace's net.core.somaxconn, here the 5 SDL_net asks for, so
    // a couple of dozen clients overflow it.
    FILE *somaxconn = fopen("/proc/sys/net/core/somaxconn", "w");
    ASSERT_NE(somaxconn, nullptr) << "cannot cap the backlog: " << strerror(errno);
    fputs("5\n", somaxconn);
    fclose(somaxconn);
    ASSERT_TRUE(start());
    // While a first client holds the program, the others pile up behind it.
    int first = connect();
    ASSERT_GE(first, 0);
    const int clientCount = 24; // the listener queues 5, as capped above
    const int commandsEach = 20;
    std::vector<char> sent(clientCount, 0);
    Joined clientThreads;
    for (int c = 0; c < clientCount; ++c)
        clientThreads.threads.emplace_back([c, &sent] {
            std::string bytes;
            for (int i = 0; i < commandsEach; ++i)
                bytes += "c" + std::to_string(c) + "-" + std::to_string(i) + "\n";
            sent[c] = sendUntilServed(bytes);
        });
    bool overflowed = false;
    for (int wait = 0; wait < 100 && !overflowed; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        overflowed = listenOverflows() > 0;
    }
    EXPECT_TRUE(overflowed) << "the listener's queue never filled";
    ASSERT_TRUE(sendAll(first, "first\n"));
    closeClient(first);
    clients.clear();
    ASSERT_TRUE(readLinesMatching(server, {unknownLine("first"), closedLine}, lineTimeoutMs));

    std::map<int, int> served; // client -> times served
    for (int s = 0; s < clientCount; ++s) {
        std::string line;
        ASSERT_TRUE(readLine(server, streamTimeoutMs, line)) << served.size() << " served";
        ASSERT_EQ(line, establishedLine);
        ASSERT_TRUE(readLine(server, lineTimeoutMs, line));
        int client = -1;
        ASSERT_EQ(sscanf(line.c_str(), "Ignoring Unknown Command: \"c%d-0\"", &client), 1) << line;
        ++served[client];
        std::vector<std::string> rest;
        for (int i = 1; i < commandsEach; ++i)
            rest.push_back(unknownLine("c" + std::to_string(client) + "-" + std::to_string(i)));
        rest.push_back(closedLine);
        ASSERT_TRUE(readLinesMatching(server, rest, lineTimeoutMs)) << "client " << client;
    }
    for (std::thread &t : clientThreads.threads)
        t.join();
    EXPECT_EQ(served.size(), static_cast<size_t>(clientCount));
    for (const auto &entry : served)
        EXPECT_EQ(entry.second, 1) << "client " << entry.first;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 1), clientCount);
}

TEST_F(LoadTest, ManyConnectionsOneAfterAnotherLeaveNoDescriptorBehind)
{
    ASSERT_TRUE(start());
    const int connections = 1500;
    const int settled = 50; // by then every lazy library descriptor is open
    // Counted with one client connected and synced, when no close is in
    // flight: the report of a drop comes just before its close.
    auto countWithOneClient = [this] {
        int fd = connectClient(lineTimeoutMs);
        bool synced = fd >= 0 && waitForLine(server, establishedLine, lineTimeoutMs) &&
                      syncServer(server, fd, lineTimeoutMs);
        int count = synced ? openDescriptors(server.pid) : -1;
        closeClient(fd);
        return synced && waitForLine(server, closedLine, lineTimeoutMs) ? count : -1;
    };
    int baseline = -1;
    for (int i = 0; i < connections; ++i) {
        int fd = connectClient(lineTimeoutMs);
        ASSERT_GE(fd, 0) << "connection " << i;
        std::string token = "n" + std::to_string(i);
        // Every fourth ends with a reset, and every fourth in mid-command.
        bool ok = sendAll(fd, i % 4 == 3 ? token + "\nR 1 2" : token + "\n");
        if (i % 4 == 1)
            resetClient(fd);
        else
            closeClient(fd);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(readLinesMatching(server, {establishedLine, unknownLine(token), closedLine},
                                      lineTimeoutMs))
            << "connection " << i;
        if (i == settled) {
            baseline = countWithOneClient();
            ASSERT_GT(baseline, 0);
        }
    }
    EXPECT_EQ(countWithOneClient(), baseline);
}

TEST_F(LoadTest, HundredMegabyteStreamKeepsResidentMemoryFlat)
{
    // Under AddressSanitizer freed memory waits in a quarantine, 256 MB by
    // default, and Mesa frees a batch of queued draws on every present: a
    // small quarantine fills in the first 10 MB, after which only growth of
    // the program's own shows. Pixels drawn as points free little per
    // present, so 16 MB took some 70 MB of the stream to fill; 4 MB fills in
    // the first slice. A build without the sanitizer ignores the setting.
    ASSERT_TRUE(start({}, {"ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=4"}));
    // Longest commands, mostly pixels (with words after the numbers), a
    // rectangle and an unknown word now and then, and a frame shown every
    // 2,000: about 205,000 commands. Without any present Mesa's software
    // renderer queues the draws, some 60 MB of them, before it flushes on
    // its own; that is the driver's bound, not the program's.
    const size_t total = 100u << 20;
    const size_t slice = 10u << 20;
    std::string block;
    for (int i = 0; block.size() < slice; ++i) {
        std::string c = i % 97 == 0 ? "R " + std::to_string(i % 500) + " 3 " +
                                          std::to_string(i % 500 + 4) + " 9 0 0 255"
                        : i % 89 == 0 ? "Q" + std::to_string(i)
                                      : "P " + std::to_string(i % 512) + " " +
                                            std::to_string(i / 512 % 512) + " 255 255 0";
        if (c[0] != 'Q')
            c.resize(510, 'w');
        block += c + "\n";
        if (i % 2000 == 1999)
            block += "F\n";
    }
    std::vector<std::string> blockLines;
    std::vector<CanvasCall> calls;
    predictClient(block, blockLines, calls);
    blockLines.erase(blockLines.begin());
    blockLines.pop_back(); // only the unknown words' reports

    int fd = connect();
    ASSERT_GE(fd, 0);
    std::vector<std::string> reported;
    long first = -1, peak = 0;
    for (size_t sent = 0; sent < total; sent += block.size()) {
        ASSERT_TRUE(sendAll(fd, block)) << "after " << sent << " bytes";
        ASSERT_TRUE(syncServer(server, fd, streamTimeoutMs, &reported));
        ASSERT_EQ(reported, blockLines);
        reported.clear();
        long rss = statusKb(server.pid, "VmRSS");
        ASSERT_GT(rss, 0);
        if (first < 0)
            first = rss;
        peak = std::max(peak, rss);
    }
    // The program keeps at most one read-ahead; allocators and drivers may
    // settle a little, but a tenth of the stream would be 10 MB.
    EXPECT_LT(peak - first, 4096) << "resident kB after the first 10 MB: " << first << ", peak "
                                  << peak;
}

// A burst of connects, each client sending one pixel command and closing.
// The listener's backlog must hold them, so that each is accepted whole, in
// the order its handshake completed, and none is reset with its command
// undrawn. Every client draws its own pixel, so the picture shows that no
// command was lost; when each is served shows the order.
//
// A burst larger than the queue can still fill it when the program falls
// behind (a sanitizer build on a busy machine): the kernel then ignores the
// last step of a handshake the client already counts as done, and queues
// that client when its next segment comes, behind later ones. Each such
// client is counted by the kernel as an overflow, so no more clients may be
// overtaken than overflows were counted, and a burst the queue holds must
// cause none.
class Burst : public ServerTest, public ::testing::WithParamInterface<int> {};

struct BurstClient {
    int fd = -1;
    long connected = -1; // poll round in which its handshake completed
    long served = -1;    // poll round in which the program closed it
    bool failed = false;
};

Fill burstPixel(int i)
{
    const int x = i % canvasSize, y = 4 * (i / canvasSize);
    return Fill{x, y, x, y, 40 + i % 200, (i * 7) % 256, 255 - i % 256};
}

TEST_P(Burst, EveryClientServedInTheOrderItQueuedAndNoCommandLost)
{
    const int count = GetParam();
    rlimit files;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlim_t needed = static_cast<rlim_t>(count) + 256;
    if (files.rlim_cur < needed) {
        files.rlim_cur = needed;
        files.rlim_max = std::max(files.rlim_max, needed); // root may raise the ceiling
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0) << "need " << needed << " descriptors";
    }
    ASSERT_TRUE(start());
    long queueSize = SOMAXCONN;
    std::ifstream("/proc/sys/net/core/somaxconn") >> queueSize;
    queueSize = std::min<long>(queueSize, SOMAXCONN);
    const long overflowsBefore = listenOverflows();
    ASSERT_GE(overflowsBefore, 0);

    // The program blocks on a full output pipe; its reports are read
    // meanwhile on a thread of their own, and checked at the end.
    std::vector<std::string> lines;
    std::thread reader([&] {
        std::string line;
        while (lines.size() < static_cast<size_t>(2 * count) &&
               readLine(server, streamTimeoutMs, line))
            lines.push_back(line);
    });

    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(epoll, 0);
    std::vector<BurstClient> burst(static_cast<size_t>(count));
    long round = 0;
    int done = 0;
    // Room for every client at once, so that a round reports everything
    // that was ready when it began.
    std::vector<epoll_event> events(static_cast<size_t>(count));
    // One round of readiness: a finished handshake sends the command and
    // half-closes; the end of the stream from the program means served.
    auto pollOnce = [&](int timeoutMs) {
        const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeoutMs);
        ++round;
        for (int e = 0; e < n; ++e) {
            BurstClient &c = burst[events[e].data.u32];
            const int i = static_cast<int>(events[e].data.u32);
            if (c.connected < 0) {
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                const std::string command = commandFor(burstPixel(i)) + "\n";
                if (error == 0 && send(c.fd, command.data(), command.size(), MSG_NOSIGNAL) ==
                                      static_cast<ssize_t>(command.size())) {
                    c.connected = round;
                    shutdown(c.fd, SHUT_WR);
                    epoll_event in{EPOLLIN, {}};
                    in.data.u32 = events[e].data.u32;
                    epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &in);
                    continue;
                }
                c.failed = true;
            } else {
                char byte;
                if (recv(c.fd, &byte, 1, 0) == 0)
                    c.served = round;
                else
                    c.failed = true; // reset, or bytes the program never sends
            }
            epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
            close(c.fd);
            c.fd = -1;
            ++done;
        }
    };
    // All connects at once, from one thread without waiting for any; each
    // completion is taken as soon as it is seen, so the rounds record the
    // order in which the handshakes finished. Loopback packets wait in a
    // queue of the processor that sent them: the thread stays on one, so
    // its handshakes reach the listener in the order it sent them.
    cpu_set_t allowed, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    for (int i = 0; i < count; ++i) {
        BurstClient &c = burst[static_cast<size_t>(i)];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(c.fd, 0) << "client " << i << ": " << strerror(errno);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(protocol::port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_TRUE(::connect(c.fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 ||
                    errno == EINPROGRESS)
            << "client " << i << ": " << strerror(errno);
        epoll_event out{EPOLLOUT, {}};
        out.data.u32 = static_cast<uint32_t>(i);
        ASSERT_EQ(epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &out), 0);
        pollOnce(0);
    }
    // A wedged program leaves clients unserved; a served client takes it
    // well under a millisecond, so this allows for a sanitizer build on a
    // slow machine many times over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 + count / 50);
    while (done < count && std::chrono::steady_clock::now() < deadline)
        pollOnce(100);
    sched_setaffinity(0, sizeof allowed, &allowed);
    close(epoll);
    for (BurstClient &c : burst)
        if (c.fd >= 0)
            close(c.fd);
    reader.join();

    const long overflows = listenOverflows() - overflowsBefore;

    int failed = 0, unserved = 0, overtaken = 0;
    // Clients by handshake round, latest first: a client is overtaken when
    // one whose handshake finished in a later round was served before it.
    std::vector<int> byConnected(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        byConnected[static_cast<size_t>(i)] = i;
    std::stable_sort(byConnected.begin(), byConnected.end(),
                     [&](int a, int b) { return burst[a].connected > burst[b].connected; });
    long earliestServedAfter = std::numeric_limits<long>::max();
    for (size_t k = 0; k < byConnected.size();) {
        size_t end = k;
        long groupEarliest = std::numeric_limits<long>::max();
        for (; end < byConnected.size() &&
               burst[byConnected[end]].connected == burst[byConnected[k]].connected;
             ++end) {
            const BurstClient &c = burst[byConnected[end]];
            if (c.failed)
                ++failed;
            else if (c.served < 0)
                ++unserved;
            else if (c.served > earliestServedAfter)
                ++overtaken;
            if (c.served >= 0)
                groupEarliest = std::min(groupEarliest, c.served);
        }
        earliestServedAfter = std::min(earliestServedAfter, groupEarliest);
        k = end;
    }
    EXPECT_EQ(failed, 0) << "clients reset or refused, of " << count;
    EXPECT_EQ(unserved, 0) << "clients never served, of " << count;
    EXPECT_LE(overtaken, overflows)
        << "clients served after one that queued later, of " << count << ", with " << overflows
        << " overflows of the listener's queue";
    if (count <= queueSize) {
        EXPECT_EQ(overflows, 0) << "a burst of " << count << " overflowed a queue of " << queueSize;
    }
    std::printf("burst of %d: %ld overflows of a queue of %ld, %d clients overtaken\n", count,
                overflows, queueSize, overtaken);

    // Each client alone, whole: its arrival, then its departure.
    ASSERT_EQ(lines.size(), static_cast<size_t>(2 * count));
    for (size_t k = 0; k < lines.size(); ++k)
        ASSERT_EQ(lines[k], k % 2 ? closedLine : establishedLine) << "report " << k;

    std::vector<Fill> pixels;
    for (int i = 0; i < count; ++i)
        pixels.push_back(burstPixel(i));
    int last = connect();
    ASSERT_GE(last, 0);
    ASSERT_TRUE(sendAll(last, "F\n"));
    ASSERT_TRUE(syncServer(server, last, lineTimeoutMs));
    EXPECT_TRUE(waitForImage(expectedPicture(pixels)));
}

INSTANTIATE_TEST_SUITE_P(Connects, Burst, ::testing::Values(500, 5000),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::to_string(info.param);
                         });

} // namespace
