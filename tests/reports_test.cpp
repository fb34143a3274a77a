// Report lines on real descriptors: a regular file takes each at once; a
// pipe that nobody reads makes them wait, in order, without the writer ever
// blocking, until it is read; a descriptor that fails for good drops them.
#include <signal.h>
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

// A pipe whose reader has gone refuses every line for good: with SIGPIPE
// ignored (by default it ends the program, as it always has), each is
// dropped, and nothing waits for ever.
TEST(Reports, LinesTheDescriptorRefusesForGoodAreDropped)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    struct sigaction ignore = {}, before;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    Reports reports;
    reports.fd = ends[1];
    report(reports, "lost");
    report(reports, "lost too");
    EXPECT_FALSE(reportsWait(reports));
    sigaction(SIGPIPE, &before, nullptr);
    close(ends[1]);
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
