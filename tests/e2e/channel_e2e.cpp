// Framing of the client's byte stream and the report lines, through a real
// connection to the real program.
#include "framing_cases.h"
#include "harness.h"

#include <algorithm>

namespace {

class Framing : public ServerTest, public ::testing::WithParamInterface<FramingCase> {};

// A client left open is synced with; one that the program drops, or that
// goes, is followed by a second client, which starts with an empty command
// buffer.
TEST_P(Framing, ThroughTheProgram)
{
    const FramingCase &c = GetParam();
    ASSERT_TRUE(start());
    int first = connect();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(sendAll(first, c.bytes));
    std::vector<std::string> reports;
    if (c.drop.empty()) {
        ASSERT_TRUE(syncServer(server, first, lineTimeoutMs, &reports));
        EXPECT_EQ(reports, c.reports);
        return;
    }
    if (c.end == ClientEnd::close)
        closeClient(first);
    else if (c.end == ClientEnd::reset)
        resetClient(first);
    if (c.end != ClientEnd::open)
        clients.erase(std::find(clients.begin(), clients.end(), first));

    int second = connectClient(lineTimeoutMs);
    ASSERT_GE(second, 0);
    clients.push_back(second);
    ASSERT_TRUE(waitForLine(server, establishedLine, lineTimeoutMs, &reports));
    std::vector<std::string> expected = c.reports;
    expected.push_back(c.drop);
    EXPECT_EQ(reports, expected);

    ASSERT_TRUE(sendAll(second, "Z\n"));
    reports.clear();
    ASSERT_TRUE(syncServer(server, second, lineTimeoutMs, &reports));
    EXPECT_EQ(reports, std::vector<std::string>{unknownLine("Z")});
}

INSTANTIATE_TEST_SUITE_P(Channel, Framing,
                         ::testing::ValuesIn(loadFramingCases(MOVRA_FRAMING_CASES)), CaseName());

// A client that connects while another is connected waits; once the first
// is dropped it is accepted and everything it sent is read in order, even
// when it has already closed its end.
class Queued : public ServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Queued, ServedAfterFirstDropped)
{
    const bool secondCloses = GetParam();
    ASSERT_TRUE(start());
    int first = connect();
    ASSERT_GE(first, 0);
    int second = connectClient(lineTimeoutMs);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(sendAll(second, "B1\nB2\n"));
    if (secondCloses)
        closeClient(second);
    else
        clients.push_back(second);
    ASSERT_TRUE(sendAll(first, "A1\n"));
    std::vector<std::string> reports;
    ASSERT_TRUE(syncServer(server, first, lineTimeoutMs, &reports));
    EXPECT_EQ(reports, std::vector<std::string>{unknownLine("A1")});

    ASSERT_TRUE(sendAll(first, "A2\n"));
    closeClient(first);
    clients.erase(clients.begin());
    std::vector<std::string> expected = {unknownLine("A2"), closedLine, establishedLine,
                                         unknownLine("B1"), unknownLine("B2")};
    reports.clear();
    if (secondCloses) {
        expected.push_back(closedLine);
        std::string line;
        while (reports.size() < expected.size() && readLine(server, lineTimeoutMs, line))
            reports.push_back(line);
    } else {
        ASSERT_TRUE(syncServer(server, second, lineTimeoutMs, &reports));
    }
    EXPECT_EQ(reports, expected);
}

INSTANTIATE_TEST_SUITE_P(Channel, Queued, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "SecondAlreadyClosed" : "SecondOpen");
                         });

} // namespace
