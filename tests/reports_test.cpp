// Report lines on real descriptors: a regular file takes each at once; a
// pipe that nobody reads makes them wait, in order, without the writer ever
// blocking, until it is read; a descriptor that fails for good drops them,
// and one whose reader has gone says so.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "report_pipe.h"
#include "reports.h"

namespace {

TEST(Reports, RegularFileTakesEachLineAtOnce)
{
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    Reports reports;
    reports.fd = fileno(file);
    report(reports, "first");
    EXPECT_FALSE(reportsWait(reports));
    report(reports, "second");
    EXPECT_FALSE(reportsWait(reports));
    char text[64] = {};
    ASSERT_EQ(pread(reports.fd, text, sizeof text - 1, 0), 13);
    EXPECT_STREQ(text, "first\nsecond\n");
    fclose(file);
}

// Each report returns at once on a full pipe; what waits goes out, in
// order and whole, as the reader makes room, and only then.
TEST(Reports, FullPipeKeepsThemInOrderUntilItIsRead)
{
    ReportPipe full;
    ASSERT_TRUE(full.fill());
    Reports reports;
    reports.fd = full.ends[1];
    const std::string line(1000, 'x');
    for (int i = 0; i < 200; ++i)
        report(reports, (std::to_string(i) + " " + line).c_str());
    ASSERT_TRUE(reportsWait(reports));
    sendReports(reports);
    EXPECT_TRUE(reportsWait(reports));

    std::string read;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reportsWait(reports) && std::chrono::steady_clock::now() < deadline) {
        read += readAvailable(full.ends[0]);
        sendReports(reports);
    }
    read += readAvailable(full.ends[0]);
    std::string want;
    for (int i = 0; i < 200; ++i)
        want += std::to_string(i) + " " + line + "\n";
    EXPECT_EQ(full.reports(read), want);
}

TEST(Reports, LongLineCutToTheLongestReport)
{
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    Reports reports;
    reports.fd = fileno(file);
    report(reports, std::string(2 * longestReport, 'y').c_str());
    std::string text(2 * longestReport, '\0');
    ASSERT_EQ(pread(reports.fd, &text[0], text.size(), 0), static_cast<ssize_t>(longestReport));
    text.resize(longestReport);
    EXPECT_EQ(text, std::string(longestReport - 1, 'y') + "\n");
    fclose(file);
}

// The kinds of descriptor that refuse every line for good.
enum class Refuser { goneReaderPipe, gonePeerSocket, fullDevice, readOnly };

// The writing descriptor of the kind, whatever reads it closed; -1 where
// it cannot be made.
int refusingDescriptor(Refuser kind)
{
    int ends[2] = {-1, -1};
    switch (kind) {
    case Refuser::goneReaderPipe:
        if (pipe(ends) != 0)
            return -1;
        break;
    case Refuser::gonePeerSocket:
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
            return -1;
        break;
    case Refuser::fullDevice:
        return open("/dev/full", O_WRONLY);
    case Refuser::readOnly:
        return open("/dev/null", O_RDONLY);
    }
    close(ends[0]);
    return ends[1];
}

// A descriptor that refuses every line for good drops them, so that nothing
// waits for ever. One whose reader has gone (a pipe or a socket: EPIPE,
// with SIGPIPE ignored as start-up ignores it) is said once on the error
// descriptor, and holds the channel for the end it brings; any other
// failure (a full disk, a descriptor open for reading) says nothing.
TEST(Reports, LinesTheDescriptorRefusesForGoodAreDropped)
{
    const struct {
        const char *name;
        Refuser kind;
        bool readerGone;
    } cases[] = {
        {"a pipe whose reader has gone", Refuser::goneReaderPipe, true},
        {"a socket whose peer has gone", Refuser::gonePeerSocket, true},
        {"a full device", Refuser::fullDevice, false},
        {"a descriptor open for reading", Refuser::readOnly, false},
    };
    struct sigaction ignore = {}, before;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *errors = tmpfile();
        ASSERT_NE(errors, nullptr);
        Reports reports;
        reports.fd = refusingDescriptor(c.kind);
        ASSERT_GE(reports.fd, 0);
        reports.errorFd = fileno(errors);
        report(reports, "lost");
        report(reports, "lost too");
        sendReports(reports);
        EXPECT_TRUE(reports.waiting.empty());
        EXPECT_EQ(readerGone(reports), c.readerGone);
        EXPECT_EQ(reportsWait(reports), c.readerGone);
        char said[256] = {};
        EXPECT_GE(pread(reports.errorFd, said, sizeof said - 1, 0), 0);
        EXPECT_EQ(std::string(said), c.readerGone ? std::string(readerGoneLine) + "\n" : "");
        fclose(errors);
        close(reports.fd);
    }
    sigaction(SIGPIPE, &before, nullptr);
}

// At the end, what waits goes out while a reader makes room within the
// wait; a pipe that nobody reads is given up at the wait's end.
TEST(Reports, FinishWaitsForTheReaderAtMostAsLongAsAsked)
{
    const int longWaitMs = 20000; // never reached where a reader comes
    {
        ReportPipe full;
        ASSERT_TRUE(full.fill());
        Reports reports;
        reports.fd = full.ends[1];
        report(reports, "last words");
        ASSERT_TRUE(reportsWait(reports));
        std::string read;
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (int i = 0; i < 100 && full.reports(read).empty(); ++i) {
                read += readAvailable(full.ends[0]);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        finishReports(reports, longWaitMs);
        const auto waited = std::chrono::steady_clock::now() - start;
        reader.join();
        read += readAvailable(full.ends[0]);
        EXPECT_FALSE(reportsWait(reports));
        EXPECT_EQ(full.reports(read), "last words\n");
        EXPECT_LT(waited, std::chrono::milliseconds(longWaitMs));
    }
    ReportPipe full;
    ASSERT_TRUE(full.fill());
    Reports reports;
    reports.fd = full.ends[1];
    report(reports, "unread");
    const auto start = std::chrono::steady_clock::now();
    finishReports(reports, 100);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(longWaitMs));
    EXPECT_EQ(full.reports(readAvailable(full.ends[0])), "");
}

} // namespace
