// The command parser against the C library's sscanf, with the pixel and the
// rectangle formats: on a table of inputs where the two could part ways, and
// on many random command-shaped inputs from a fixed seed. Then the reading
// of commands in their plain form, straight from the bytes a client sent,
// against the same commands framed and carried out.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_entries.h"
#include "scan.h"
#include "protocol.h"
#include "recording_canvas.h"

namespace {

const char pixelFormat[] = "%*s %d %d %d %d %d";
const char rectFormat[] = "%*s %d %d %d %d %d %d %d";
const int sentinel = 0x5a5a5a5a;
const int randomInputs = 300000;
const size_t longestCommand = protocol::longestCommand;

std::string visible(const std::string &s)
{
    std::string out;
    char hex[8];
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7f) {
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return "\"" + out + "\"";
}

// Checks both formats; returns whether the parser agreed on each.
bool agrees(const std::string &input)
{
    bool same = true;
    for (int count : {5, 7}) {
        int want[7], got[7];
        for (int i = 0; i < 7; ++i)
            want[i] = got[i] = sentinel;
        int scanned = count == 5 ? sscanf(input.c_str(), pixelFormat, &want[0], &want[1], &want[2],
                                          &want[3], &want[4])
                                 : sscanf(input.c_str(), rectFormat, &want[0], &want[1], &want[2],
                                          &want[3], &want[4], &want[5], &want[6]);
        bool complete = scanned == count;
        bool ok = scanIntegers(input.c_str(), count, got);
        EXPECT_EQ(ok, complete) << count << " integers from " << visible(input);
        same = same && ok == complete;
        if (!ok || !complete)
            continue;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(got[i], want[i])
                << "integer " << i << " of " << count << " from " << visible(input);
            same = same && got[i] == want[i];
        }
    }
    return same;
}

TEST(Parse, AgreesWithSscanfOnTrickyInputs)
{
    const std::string table[] = {
        // Plain commands, and the first word in its forms.
        "P 10 20 255 0 0",
        "R 1 2 3 4 5 6 7",
        "Pixel 10 20 255 0 0",
        "P10 20 30 40 50 60",
        "R 1 2 3 4 5 6",
        "P 10 20 255 0",
        "P",
        "R",
        "P ",
        "Rectangle",
        " P 1 2 3 4 5",
        "   ",
        "\t",
        "",
        "PP1 2 3 4 5 6 7 8",
        // White space of every kind, between and before the numbers.
        "P\t1\t2\t3\t4\t5",
        "P\v1\v2\v3\v4\v5",
        "P\f1\f2\f3\f4\f5",
        "P\r1\n2\r3\n4 5",
        "P \t\v\f\r\n 1  2   3    4     5",
        "P\v\f 1 2 3 4 5\v",
        "\v\fP 1 2 3 4 5 6 7",
        // Signs.
        "P +1 -2 +3 -4 +5",
        "P + 1 2 3 4 5",
        "P - 1 2 3 4 5",
        "P +-1 2 3 4 5",
        "P -+1 2 3 4 5",
        "P --1 2 3 4 5",
        "P 1 2 3 4 -",
        "P 1 2 3 4 +",
        "P -0 +0 0 -00 +00",
        // Leading zeros: still decimal, not octal.
        "P 010 020 0000255 08 09",
        "R 00000000000000000000000000001 2 3 4 5 6 7",
        // Beyond int, beyond long, and at the edges of both.
        "P 2147483647 2147483648 -2147483648 -2147483649 4294967296",
        "P 4294967295 4294967297 -4294967295 -4294967297 99999999999",
        "P 9223372036854775807 9223372036854775808 -9223372036854775808 -9223372036854775809 0",
        "P 18446744073709551615 18446744073709551616 -18446744073709551616 1 2",
        "P 99999999999999999999999999999999999999 -99999999999999999999999999999999999 1 2 3",
        "R 922337203685477580 9223372036854775800 92233720368547758070 -922337203685477581 1 2 "
        "3",
        // Trailing text, and text where a number belongs.
        "P 10 20 255 0 0 extra",
        "P 1 2 3 4 5x",
        "P 1 2 3 4x 5",
        "P 1 2 3 4 5 6 7 8 9",
        "P 1,2,3,4,5",
        "P 1 2 3 4 0x5",
        "P 0x1 2 3 4 5",
        "P 1.5 2 3 4 5",
        "P 1e3 2 3 4 5",
        "P a 1 2 3 4 5",
        "P 1 2 3 4 five",
        "R 1 2 3 4 5 6 7.",
        "P 1 2 3 4 5-6",
        // Bytes outside ASCII, and control bytes that are not white space.
        "P \xa0"
        "1 2 3 4 5",
        "P 1 2 3 4 5\xff",
        "P\xc2\xa0"
        "1 2 3 4 5",
        "\xe2\x80\x83P 1 2 3 4 5",
        "P \x01"
        "1 2 3 4 5",
        "P 1\x1f 2 3 4 5",
        "P\x7f 1 2 3 4 5",
        "P 1 2 3 4 \x85"
        "5",
        "P\xff"
        "1 2 3 4 5 6",
    };
    for (const std::string &input : table)
        agrees(input);
}

// Text that looks like commands, so that most inputs reach the numbers and
// many are complete, with every kind of damage mixed in.
std::string randomCommand(std::mt19937 &random)
{
    static const char *const words[] = {"P", "R", "Pixel", "Rect",     "P1", "R-3",
                                        "p", "+", "-",     "\xc3\xa9", "PR", "P\x01"};
    static const char *const spaces[] = {" ",  " ",  " ",  "  ",   "\t", "\v",
                                         "\f", "\r", "\n", " \t ", ""};
    // Among the junk, the bytes on each side of the digits ('/' and ':') and
    // those whose low seven bits are a digit or a space.
    static const char *const junk[] = {"+",    "-",    "+-",   "x",    ".",    ",",   "0x",
                                       "\xff", "\x80", "e",    "\x1b", "\x7f", "--",  "++",
                                       "/",    ":",    "\xb0", "\xb5", "\xb9", "\xa0"};
    const int junks = static_cast<int>(std::size(junk));
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::string s;
    if (pick(8) == 0)
        s += spaces[pick(11)];
    s += words[pick(12)];
    const int numbers = pick(10);
    for (int i = 0; i < numbers; ++i) {
        s += spaces[pick(pick(4) == 0 ? 11 : 4)];
        switch (pick(12)) {
        case 0:
            s += junk[pick(junks)];
            break;
        case 1:
            s += pick(2) ? "+" : "-";
            break;
        case 2: { // long digit runs, past the range of int or long
            int digits = 9 + pick(14);
            if (pick(2))
                s += '-';
            for (int d = 0; d < digits; ++d)
                s += static_cast<char>('0' + pick(10));
            break;
        }
        case 3:
            s += "0000" + std::to_string(pick(1000));
            break;
        default: {
            int sign = pick(6);
            if (sign == 0)
                s += '-';
            else if (sign == 1)
                s += '+';
            s += std::to_string(pick(pick(3) ? 512 : 100000));
            break;
        }
        }
        if (pick(25) == 0)
            s += junk[pick(junks)];
    }
    if (pick(6) == 0)
        s += spaces[pick(11)] + std::string(junk[pick(junks)]);
    if (s.size() > longestCommand)
        s.resize(longestCommand);
    return s;
}

TEST(Parse, AgreesWithSscanfOnRandomCommands)
{
    std::mt19937 random(20240611);
    int disagreements = 0;
    for (int i = 0; i < randomInputs && disagreements < 20; ++i)
        if (!agrees(randomCommand(random)))
            ++disagreements;
    EXPECT_EQ(disagreements, 0);
}

// The generator must reach the interesting outcomes, or the comparison
// above proves little.
TEST(Parse, RandomCommandsCoverEveryOutcome)
{
    std::mt19937 random(20240611);
    int complete = 0, incomplete = 0, beyondInt = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string s = randomCommand(random);
        long long big[7];
        int n = sscanf(s.c_str(), "%*s %lld %lld %lld %lld %lld", &big[0], &big[1], &big[2],
                       &big[3], &big[4]);
        if (n == 5)
            ++complete;
        else
            ++incomplete;
        for (int k = 0; k < n; ++k)
            if (big[k] > 2147483647LL || big[k] < -2147483648LL)
                ++beyondInt;
    }
    EXPECT_GT(complete, 1000);
    EXPECT_GT(incomplete, 1000);
    EXPECT_GT(beyondInt, 100);
}

// What carrying out the framed command does: the canvas calls and the
// report text.
struct Outcome {
    std::vector<CanvasCall> calls;
    std::string printed;
};

Outcome framedOutcome(const std::string &command)
{
    CanvasHandle canvas = recordingCanvas();
    testing::internal::CaptureStdout();
    runCommand(*canvas, command.c_str());
    fflush(stdout);
    Outcome o;
    o.printed = testing::internal::GetCapturedStdout();
    o.calls = takeCanvasCalls(*canvas);
    return o;
}

// The bytes after the command's terminator that a reader must not take for
// part of it: more digits, spaces, a terminator.
const char *const plainTails[] = {"7777777777777777", " 1 2 3 4 5 6 7\n", "\n\n\n\n",
                                  "R 1 2 3 4 5 6 7\n"};
const char plainTerminators[] = {'\n', '\r', '\0'};
const int plainVariants = static_cast<int>(std::size(plainTerminators) * std::size(plainTails));

// A command in the plain form: P and five integers, or R and seven, each
// of up to four digits, up to three or one.
std::string plainCommand(std::mt19937 &random)
{
    static const unsigned bounds[] = {10000, 600, 10};
    const int count = random() % 2 ? 5 : 7;
    std::string command = count == 5 ? "P" : "R";
    for (int k = 0; k < count; ++k)
        command += " " + std::to_string(random() % bounds[random() % std::size(bounds)]);
    return command;
}

// The command with one byte of it replaced, or one inserted, at a place
// chosen at random, by a byte that a reader could take for a digit or a
// space: those on each side of them, those whose low seven bits are one,
// the other white space and the signs.
std::string nearlyPlain(std::mt19937 &random, std::string command)
{
    static const char nearMisses[] = {'/',    ':',    '\x1f', '!',  '\xb0', '\xb1', '\xb5', '\xb9',
                                      '\xba', '\xaf', '\xa0', '\t', '\v',   '+',    '-',    'x'};
    const char c = nearMisses[random() % std::size(nearMisses)];
    const size_t at = random() % (command.size() + 1);
    if (at < command.size() && random() % 2)
        command[at] = c;
    else
        command.insert(at, 1, c);
    return command;
}

// The plain-form reader's tests run once for each of its builds that this
// processor can run, and are skipped for the others.
class PlainCommands : public testing::TestWithParam<PlainReader> {
protected:
    void SetUp() override
    {
        if (!plainReaderPresent(GetParam()))
            GTEST_SKIP() << "this build or processor has no such reader";
    }
};

// Every build of the reader there is, and its name in a test's.
const PlainReader plainReaders[] = {PlainReader::sse2, PlainReader::ssse3, PlainReader::avx2};

std::string readerLabel(PlainReader reader)
{
    switch (reader) {
    case PlainReader::avx2:
        return "Avx2";
    case PlainReader::ssse3:
        return "Ssse3";
    case PlainReader::sse2:
        break;
    }
    return "Sse2";
}

std::string readerName(const testing::TestParamInfo<PlainReader> &info)
{
    return readerLabel(info.param);
}

INSTANTIATE_TEST_SUITE_P(Readers, PlainCommands, testing::ValuesIn(plainReaders), readerName);

// The command with each terminator after it, and after that each tail, and
// whatever bytes the reader needs held. runPlainCommand either leaves the
// command to the framed path, doing nothing, or carries it out exactly as
// the framed path does and takes it with its terminator. Returns in how
// many of the plainVariants it took it.
int plainTakes(const std::string &command, PlainReader reader)
{
    const Outcome framed = framedOutcome(command);
    int took = 0;
    for (char terminator : plainTerminators) {
        for (const char *tail : plainTails) {
            std::string bytes = command + terminator + tail;
            bytes.resize(std::max(bytes.size(), static_cast<size_t>(plainCommandReach)), '9');
            CanvasHandle canvas = recordingCanvas();
            const int n = runPlainCommand(*canvas, bytes, reader);
            const std::vector<CanvasCall> calls = takeCanvasCalls(*canvas);
            if (n == 0) {
                EXPECT_TRUE(calls.empty()) << visible(bytes);
                continue;
            }
            ++took;
            EXPECT_EQ(n, static_cast<int>(command.size()) + 1) << visible(bytes);
            EXPECT_EQ(calls, framed.calls) << visible(bytes);
        }
    }
    if (took > 0) {
        EXPECT_EQ(framed.printed, "") << visible(command);
    }
    return took;
}

TEST_P(PlainCommands, AreReadAsTheirFramedText)
{
    const std::string taken[] = {
        "P 10 20 255 0 0",
        "P 0 0 0 0 0",
        "P 511 511 255 255 255",
        "P 9999 0000 0 1 22",
        "R 1 2 3 4 5 6 7",
        "R 0 0 511 511 255 255 255",
        "R 100 200 300 400 500 6000 7000",
        "R 1111 2222 3333 4444 5555 6666 7777", // the longest plain command
    };
    for (const std::string &command : taken)
        EXPECT_EQ(plainTakes(command, GetParam()), plainVariants)
            << visible(command) << " is in the plain form";
    const std::string left[] = {
        "P 1 2 3 4",
        "P 1 2 3 4 5 6",
        "R 1 2 3 4 5 6",
        "R 1 2 3 4 5 6 7 8",
        "P 10000 2 3 4 5",
        "P 1 2 3 4 10000",
        "R 1 2 3 4 5 6 00000",
        "P  1 2 3 4 5",
        "P 1 2 3 4 5 ",
        "P 1 2  3 4 5",
        "P 1 2 3 4 +5",
        "P 1 2 3 4 -5",
        "P\t1 2 3 4 5",
        "P 1\t2 3 4 5",
        "Pixel 1 2 3 4 5",
        "P1 2 3 4 5 6",
        "P12 3 4 5 6 7",
        "R12 3 4 5 6 7 8 9",
        "p 1 2 3 4 5",
        " P 1 2 3 4 5",
        "C 1 2 3 4 5",
        "P 1 2 3 4 5x",
        "P 1 2 3 4 5\x01",
        "P 1 2 3 4 5\t",
        "P 1 2 3 4 5\v",
        "P 1 2 3 4 5\f",
        "P 1: 2 3 4 5",
        "P 1 2 3 4 :5",
        "P 1/ 2 3 4 5",
        "P 1 2 /3 4 5",
        "R 1 2 3 4 5 6 7:",
        "P 1 2\xb0"
        "3 4 5",
        "P 1 2 3 4 \xb5",
        "R 1 2 3 4 5 6 7\xb9",
        "P\xa0"
        "1 2 3 4 5",
        "P 1\xa0"
        "2 3 4 5 6",
        "P 1 2 3 4 5\xa0",
        "P 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20",
        "P 11111111111111111111111111111111111111111111111111111111111111111 2 3 4 5",
        "P",
        "R",
    };
    for (const std::string &command : left)
        EXPECT_EQ(plainTakes(command, GetParam()), 0)
            << visible(command) << " is not in the plain form";
}

// Many commands, most of them plain, some with a byte that is nearly a
// digit or a space, and the rest damaged in every way the generator above
// knows.
TEST_P(PlainCommands, AgreeWithTheFramedPathOnRandomCommands)
{
    std::mt19937 random(20240612);
    int taken = 0;
    const int inputs = 20000;
    for (int i = 0; i < inputs; ++i) {
        std::string command;
        if (random() % 2) {
            command = plainCommand(random);
            if (random() % 4 == 0)
                command = nearlyPlain(random, command);
        } else {
            command = randomCommand(random);
        }
        // The reader never hands over a command with a NUL in it.
        command = command.substr(0, command.find('\0'));
        if (command.empty())
            continue;
        // What follows the terminator never decides.
        const int took = plainTakes(command, GetParam());
        EXPECT_TRUE(took == 0 || took == plainVariants) << visible(command) << ": " << took;
        if (took == plainVariants)
            ++taken;
        if (HasFailure())
            break;
    }
    EXPECT_GT(taken, inputs / 3) << "the plain form must be met often, or this proves little";
}

// What carrying out a stream of commands does, read as the reader reads
// them (as well as how many it read in their plain form) or framed one by
// one.
struct StreamOutcome {
    Outcome outcome;
    int plain = 0;
};

StreamOutcome readerOutcome(const std::string &stream, PlainReader reader, int most)
{
    CanvasHandle canvas = recordingCanvas();
    testing::internal::CaptureStdout();
    StreamOutcome s;
    s.plain = runStreamAsReader(*canvas, stream, reader, most);
    fflush(stdout);
    s.outcome.printed = testing::internal::GetCapturedStdout();
    s.outcome.calls = takeCanvasCalls(*canvas);
    return s;
}

Outcome framedStreamOutcome(const std::string &stream)
{
    CanvasHandle canvas = recordingCanvas();
    testing::internal::CaptureStdout();
    runStreamFramed(*canvas, stream);
    fflush(stdout);
    Outcome o;
    o.printed = testing::internal::GetCapturedStdout();
    o.calls = takeCanvasCalls(*canvas);
    return o;
}

// Each command of a table of edge cases, after plain commands of every
// length that puts it at another place of a block, so that it starts, and
// its terminator falls, at every place of a block and across the end of
// one; then more plain commands, and the end of what is held at the places
// around it and around the reach of the reader.
TEST_P(PlainCommands, AgreeWithTheFramedPathAtEveryPlaceInABlock)
{
    const std::string cases[] = {
        "P 1 2 3 4 5\n",
        "P 1 2 3 4 5\r",
        std::string("P 1 2 3 4 5\0", 12),
        "P 1 2 3 4 5\r\n",
        "P 12 345 6789 0 1\n",
        "P 1234 5678 9012 3456 7890\n",
        "P 12345 1 2 3 4\n",
        "P 1 2 3 4 12345\n",
        "P 1 2 3 4\n",
        "P 1 2 3 4 5 6\n",
        "P 1 2 3 4 5 \n",
        "P 1 2 3 4 5x\n",
        "R 1 2 3 4 5 6 7\n",
        "R 1111 2222 3333 4444 5555 6666 7777\r",
        std::string("R 1 2 3 4 5 6 7\0", 16),
        "R 1 2 3 4 5 6\n",
        "R 1 2 3 4 5 6 7 8\n",
        "R 1 2 3 4 5 6 77777\n",
        "\n\n",
        "C\n",
    };
    const std::string tail = plainPixels(200) + "F\n";
    const size_t reach = plainCommandReach;
    int plain = 0;
    for (const std::string &edge : cases) {
        // No plain commands are shorter than 12 bytes; from 12 on, every
        // place of a block comes once.
        for (size_t before = 0; before < 12 + 64; before = before ? before + 1 : 12) {
            const std::string full = plainPixels(static_cast<int>(before)) + edge + tail;
            const size_t ends[] = {edge.size() - 1, edge.size(), reach - 1,  reach,
                                   reach + 1,       reach + 63,  reach + 64, full.size() - before};
            for (size_t end : ends) {
                const std::string stream = full.substr(0, before + end);
                const Outcome framed = framedStreamOutcome(stream);
                for (int most : {1, 32}) {
                    const StreamOutcome read = readerOutcome(stream, GetParam(), most);
                    EXPECT_EQ(read.outcome.calls, framed.calls)
                        << visible(stream) << ", " << most << " at a time";
                    EXPECT_EQ(read.outcome.printed, framed.printed) << visible(stream);
                    plain += read.plain;
                    if (HasFailure())
                        return;
                }
            }
        }
    }
    EXPECT_GT(plain, 10000) << "the plain form must be read often, or this proves little";
}

// A stream of up to 119 random commands, most in the plain form, some
// nearly and some damaged, each with a terminator of its own; commands
// counts them.
std::string randomStream(std::mt19937 &random, int &commands)
{
    const std::string terminators[] = {"\n", "\r", "\r\n", std::string(1, '\0'), "\n\n"};
    std::string stream;
    const int n = static_cast<int>(random() % 120);
    for (int i = 0; i < n; ++i, ++commands) {
        std::string command;
        if (random() % 8) {
            const int count = random() % 3 ? 5 : 7;
            command = count == 5 ? "P" : "R";
            for (int k = 0; k < count; ++k)
                command += " " + std::to_string(random() % (random() % 8 ? 1000 : 100000));
            if (random() % 16 == 0)
                command = nearlyPlain(random, command);
        } else {
            command = randomCommand(random);
        }
        const int t = static_cast<int>(random() % 5);
        stream += command + terminators[t];
    }
    return stream;
}

// Streams of random commands read as the reader reads them at every size
// of run.
TEST_P(PlainCommands, AgreeWithTheFramedPathOnRandomStreams)
{
    std::mt19937 random(20240613);
    int plain = 0, commands = 0;
    for (int s = 0; s < 1000; ++s) {
        const std::string stream = randomStream(random, commands);
        const int most = 1 + static_cast<int>(random() % 40);
        const StreamOutcome read = readerOutcome(stream, GetParam(), most);
        const Outcome framed = framedStreamOutcome(stream);
        EXPECT_EQ(read.outcome.calls, framed.calls) << visible(stream);
        EXPECT_EQ(read.outcome.printed, framed.printed) << visible(stream);
        plain += read.plain;
        if (HasFailure())
            break;
    }
    EXPECT_GT(plain, commands / 3) << "the plain form must be read often, or this proves little";
}

// Every build of the reader that this processor runs takes the same
// commands of a stream in their plain form, and carries them out alike: a
// build that left more to the framed path would agree with it and still be
// slower than it need be.
TEST(PlainReaders, EveryBuildTakesTheSameCommands)
{
    std::vector<PlainReader> present;
    for (PlainReader reader : plainReaders)
        if (plainReaderPresent(reader))
            present.push_back(reader);
    if (present.size() < 2)
        GTEST_SKIP() << "this build or processor runs one build of the reader at most";
    std::mt19937 random(20240614);
    int commands = 0, plain = 0;
    for (int s = 0; s < 500; ++s) {
        const std::string stream = randomStream(random, commands);
        const int most = 1 + static_cast<int>(random() % 40);
        const StreamOutcome first = readerOutcome(stream, present[0], most);
        plain += first.plain;
        for (size_t k = 1; k < present.size(); ++k) {
            const StreamOutcome other = readerOutcome(stream, present[k], most);
            EXPECT_EQ(other.plain, first.plain)
                << readerLabel(present[k]) << " against " << readerLabel(present[0]) << ", "
                << visible(stream);
            EXPECT_EQ(other.outcome.calls, first.outcome.calls) << visible(stream);
            EXPECT_EQ(other.outcome.printed, first.outcome.printed) << visible(stream);
        }
        if (HasFailure())
            break;
    }
    EXPECT_GT(plain, commands / 3) << "the plain form must be read often, or this proves little";
}

} // namespace
