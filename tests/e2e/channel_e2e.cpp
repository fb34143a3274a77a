// Framing of the client's byte stream and the report lines, through a real
// connection to the real program.
#include "harness.h"

#include <algorithm>

namespace {

std::string unknown(const std::string &quoted)
{
    return std::string(protocol::unknownCommand) + ": \"" + quoted + "\"";
}

const std::string tooLong = protocol::tooLong;
const std::string closed = protocol::closed;
const std::string established = protocol::established;

struct ReportCase {
    const char *name;
    std::string bytes;
    std::vector<std::string> reports;
};

const ReportCase reportCases[] = {
    {"CrLfEndsOneCommand", "X\r\nY\r\n", {unknown("X"), unknown("Y")}},
    {"EmptyLinesIgnored", "\n\n\n\r\r\n", {}},
    {"ZeroByteEndsCommand", std::string("X\0Y\0", 4), {unknown("X"), unknown("Y")}},
    {"InOrder", "U1\nU2\rU3\n", {unknown("U1"), unknown("U2"), unknown("U3")}},
    {"ControlBytesQuoted", "X\x1b[31m\n", {unknown("X\\x1b[31m")}},
    {"TabAndDeleteQuoted", "A\tB\x7f\x01\n", {unknown("A\\x09B\\x7f\\x01")}},
    {"EightBitControlsQuoted", "X\x9d" "2;OWNED\x9c\nX\x9b" "31m\n",
     {unknown("X\\x9d" "2;OWNED\\x9c"), unknown("X\\x9b" "31m")}},
    {"BackslashDoubled", "X\\x1b\\\n", {unknown("X\\\\x1b\\\\")}},
    {"HighBytesQuoted", "Z\xc3\xa9\n", {unknown("Z\\xc3\\xa9")}},
    {"LowerCaseUnknown", "p 10 20 255 0 0\n", {unknown("p 10 20 255 0 0")}},
    {"LeadingSpaceUnknown", " P 1 2 3 4 5\n", {unknown(" P 1 2 3 4 5")}},
    {"PixelMissingValue", "P 10 20 255 0\n", {"Invalid Pixel Command: \"P 10 20 255 0\""}},
    {"PixelNotNumber", "P 10 x 255 0 0\n", {"Invalid Pixel Command: \"P 10 x 255 0 0\""}},
    {"RectangleMissingValue", "R 1 2 3 4 5 6\n", {"Invalid Rectangle Command: \"R 1 2 3 4 5 6\""}},
    {"InvalidCommandQuoted", "R\x1b 1\n", {"Invalid Rectangle Command: \"R\\x1b 1\""}},
    {"ValidCommandsSilent", "C\nF\nP 1 2 3 4 5\nR 1 2 3 4 5 6 7\nClear\nFlush\nC 1 2\nPixel 1 2 3 4 5 x\n",
     {}},
    {"LongestCommandCarriedOut", "Q" + std::string(509, 'a') + "\n",
     {unknown("Q" + std::string(509, 'a'))}},
};

void PrintTo(const ReportCase &c, std::ostream *out)
{
    *out << c.name;
}

class Reports : public ServerTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(Reports, ForCommands)
{
    const ReportCase &c = GetParam();
    ASSERT_TRUE(start());
    int fd = connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, c.bytes));
    std::vector<std::string> reports;
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs, &reports));
    EXPECT_EQ(reports, c.reports);
}

INSTANTIATE_TEST_SUITE_P(Channel, Reports, ::testing::ValuesIn(reportCases),
                         [](const ::testing::TestParamInfo<ReportCase> &info) {
                             return std::string(info.param.name);
                         });

enum class End { keepOpen, close, reset };

struct DropCase {
    const char *name;
    std::string bytes; // what the first client sends
    End end;           // then
    std::vector<std::string> reports; // before the next client is accepted
};

const std::string longest(510, 'x');

const DropCase dropCases[] = {
    {"TooLongWithTerminator", longest + "x\nAfter\n", End::keepOpen, {tooLong}},
    {"TooLongThenClosed", longest + "x", End::close, {tooLong}},
    {"LongestThenClosed", longest, End::close, {closed}},
    {"ClosedMidCommand", "Half", End::close, {closed}},
    {"ResetMidCommand", "A\nHalf", End::reset, {unknown("A"), closed}},
    {"ClosedAfterCommands", "A\nB\n", End::close, {unknown("A"), unknown("B"), closed}},
};

void PrintTo(const DropCase &c, std::ostream *out)
{
    *out << c.name;
}

class Drop : public ServerTest, public ::testing::WithParamInterface<DropCase> {};

// The next client starts with an empty command buffer.
TEST_P(Drop, ThenNextClientServed)
{
    const DropCase &c = GetParam();
    ASSERT_TRUE(start());
    int first = connect();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(sendAll(first, c.bytes));
    if (c.end == End::close)
        closeClient(first);
    else if (c.end == End::reset)
        resetClient(first);
    if (c.end != End::keepOpen)
        clients.erase(std::find(clients.begin(), clients.end(), first));

    int second = connectClient(lineTimeoutMs);
    ASSERT_GE(second, 0);
    clients.push_back(second);
    std::vector<std::string> reports;
    ASSERT_TRUE(waitForLine(server, established, lineTimeoutMs, &reports));
    EXPECT_EQ(reports, c.reports);

    ASSERT_TRUE(sendAll(second, "Z\n"));
    reports.clear();
    ASSERT_TRUE(syncServer(server, second, lineTimeoutMs, &reports));
    EXPECT_EQ(reports, std::vector<std::string>{unknown("Z")});
}

INSTANTIATE_TEST_SUITE_P(Channel, Drop, ::testing::ValuesIn(dropCases),
                         [](const ::testing::TestParamInfo<DropCase> &info) {
                             return std::string(info.param.name);
                         });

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
    EXPECT_EQ(reports, std::vector<std::string>{unknown("A1")});

    ASSERT_TRUE(sendAll(first, "A2\n"));
    closeClient(first);
    clients.erase(clients.begin());
    std::vector<std::string> expected = {unknown("A2"), closed, established, unknown("B1"),
                                         unknown("B2")};
    reports.clear();
    if (secondCloses) {
        expected.push_back(closed);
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
