/*
 * Works out, from the bytes a client sends, the report text and canvas calls they should lead to,
 * and checks whether report text has a known form. modelClient cuts the stream at its terminators
 * and hands each non-empty command to modelCommand, which chooses by the first character and
 * appends a canvas call or a quoted report to the same Expected. Numbers are read by scanOne,
 * which both integer scans share. wellFormedReports starts from the text alone and undoes the
 * quoting to count the characters of the command behind it.
 */
#include "rules_model.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "protocol.h"

static const size_t longestCommand = protocol::longestCommand; // characters, without the terminator
static const std::string established = protocol::established + std::string("\n");
static const std::string closed = protocol::closed + std::string("\n");
static const std::string tooLong = protocol::tooLong + std::string("\n");
static const std::string noSet = protocol::noSocketSet + std::string("\n");
// Each prefix includes the opening quote, so wellFormedReports has only the closing quote and the
// text between them left to check.
static const std::string quotedReports[] = {
    protocol::invalidPixel + std::string(": \""),
    protocol::invalidRectangle + std::string(": \""),
    protocol::unknownCommand + std::string(": \""),
};

// scanf's white space in the C locale.
static bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A digit too large for the base gives -1, as any other character does, and so ends the number:
// with base 0, "018" reads as octal 1 and stops at the 8.
static int digitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

// glibc converts the digits to a 64-bit long, saturating, and stores the low
// 32 bits of it in the int.
static int storeAsInt(bool negative, uint64_t magnitude, bool overflow)
{
    const uint64_t longMax = INT64_MAX;
    int64_t wide;
    // The magnitude is negated while unsigned, so that 2^63 becomes INT64_MIN without signed
    // overflow. 4294967297 (2^32 + 1) is stored as 1; a positive number too large for 64 bits
    // saturates to INT64_MAX and is stored as -1, a negative one to INT64_MIN and is stored as 0.
    if (!negative)
        wide = overflow || magnitude > longMax ? INT64_MAX : static_cast<int64_t>(magnitude);
    else if (overflow || magnitude > longMax + 1)
        wide = INT64_MIN;
    else
        wide = static_cast<int64_t>(0 - magnitude);
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
}

// From glibc 2.38 on (Debian 13), "%i" also reads a 0b binary prefix, as C23
// has it; older ones read "0b1" as 0. The window size follows the library the
// program runs with, so the rules ask that library once.
static bool libraryReadsBinary()
{
    static const bool reads = [] {
        int value = 0;
        std::sscanf("0b1", "%i", &value);
        return value == 1;
    }();
    return reads;
}

// One integer from text at pos, white space first; base 0 chooses as "%i"
// does. Advances pos past what was read.
static bool scanOne(const std::string &text, size_t &pos, int base, int &value)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    if (base == 0) {
        base = 10;
        // A leading 0 without a prefix is not consumed here: the digit loop below reads it again,
        // so that "0" alone still counts as a number.
        if (pos < text.size() && text[pos] == '0') {
            base = 8;
            const char prefix = pos + 1 < text.size() ? text[pos + 1] : 0;
            const int prefixBase = prefix == 'x' || prefix == 'X'                             ? 16
                                   : (prefix == 'b' || prefix == 'B') && libraryReadsBinary() ? 2
                                                                                              : 0;
            if (prefixBase != 0) {
                // A prefix with no digit of its base after it still reads as 0.
                pos += 2;
                base = prefixBase;
                if (pos >= text.size() || digitValue(text[pos], base) < 0) {
                    value = 0;
                    return true;
                }
            }
        }
    }
    uint64_t magnitude = 0;
    bool overflow = false, any = false;
    // The limit is tested before multiplying, since the product would wrap. Digits after an
    // overflow are still consumed, so the next integer starts behind the whole number.
    for (int d; pos < text.size() && (d = digitValue(text[pos], base)) >= 0; ++pos) {
        any = true;
        if (magnitude > (UINT64_MAX - d) / base)
            overflow = true;
        else
            magnitude = magnitude * base + d;
    }
    // Without a digit value stays as it was, though pos may have moved past white space and a
    // sign.
    if (!any)
        return false;
    value = storeAsInt(negative, magnitude, overflow);
    return true;
}

int modelScanWordThenIntegers(const std::string &text, int count, int *values)
{
    size_t pos = 0;
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    // Input of nothing but white space gives -1, scanf's EOF, which differs from the 0 for a word
    // with no number after it.
    if (pos == text.size())
        return -1;
    // The word reaches to the next white space, so a number joined to the letter is lost: "P1 2 3
    // 4 5" stores four integers, not five.
    while (pos < text.size() && !isBlank(text[pos]))
        ++pos;
    int stored = 0;
    // White space between integers is optional, so "1-2" gives 1 and -2. Whatever follows the last
    // wanted integer is ignored.
    while (stored < count && scanOne(text, pos, 10, values[stored]))
        ++stored;
    return stored;
}

bool modelScanInteger(const std::string &text, int &value)
{
    size_t pos = 0;
    return scanOne(text, pos, 0, value);
}

std::string quotedReportLine(const std::string &name, const std::string &quoted)
{
    return name + ": \"" + quoted + "\"";
}

std::string modelQuote(const std::string &command)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned because a negative char would index hex out of range.
    // Doubling the backslash keeps a typed \x41 apart from an escaped byte; a double quote passes
    // unchanged.
    for (unsigned char c : command) {
        if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void modelCommand(const std::string &command, Expected &expected)
{
    int v[7];
    // Only the first character chooses, so "Clear" acts as "C". modelClient never passes an empty
    // command.
    switch (command[0]) {
    case 'C':
        expected.calls.push_back(clearCall());
        return;
    case 'F':
        expected.calls.push_back(presentCall());
        return;
    case 'P':
        // Fewer than five integers leave the rest of v unset, so v is used only on a full count. A
        // pixel is a rectangle whose two corners are the same.
        if (modelScanWordThenIntegers(command, 5, v) == 5)
            expected.calls.push_back(rectCall(v[0], v[1], v[0], v[1], v[2], v[3], v[4]));
        else
            expected.reports +=
                quotedReportLine(protocol::invalidPixel, modelQuote(command)) + "\n";
        return;
    case 'R':
        if (modelScanWordThenIntegers(command, 7, v) == 7)
            expected.calls.push_back(rectCall(v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
        else
            expected.reports +=
                quotedReportLine(protocol::invalidRectangle, modelQuote(command)) + "\n";
        return;
    default:
        expected.reports += quotedReportLine(protocol::unknownCommand, modelQuote(command)) + "\n";
        return;
    }
}

void modelClient(const ClientBytes &client, Expected &expected)
{
    if (client.refused) {
        expected.reports += noSet;
        return;
    }
    expected.reports += established;
    std::string command;
    // With a limit of 510, command can grow to 511 characters. The next byte then ends the client,
    // even if it is a terminator, and the bytes after it are dropped.
    for (char byte : client.bytes) {
        // A full buffer and a byte waiting: the byte is never looked at.
        if (command.size() == longestCommand + 1) {
            expected.reports += tooLong;
            return;
        }
        if (byte == '\n' || byte == '\r' || byte == '\0') {
            // Empty commands are skipped without a report, so "\r\n" ends one command and adds
            // nothing.
            if (!command.empty())
                modelCommand(command, expected);
            command.clear();
        } else {
            command += byte;
        }
    }
    // A stream that ends just as the buffer is full counts as too long. A shorter unterminated
    // command is dropped without being carried out.
    expected.reports += command.size() == longestCommand + 1 ? tooLong : closed;
}

static bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Characters of the command behind a quoted report, counting each \xNN and
// each \\ as one; false when a raw byte outside printable ASCII, or a
// backslash that starts neither, is there.
static bool unquotedLength(const std::string &quoted, size_t &length)
{
    length = 0;
    for (size_t i = 0; i < quoted.size(); ++length) {
        unsigned char c = quoted[i];
        if (c < 0x20 || c >= 0x7f)
            return false;
        // compare stops at the end of the string, but the two hex digits are indexed directly,
        // hence the test of i + 3 first. Uppercase digits are refused, since modelQuote writes
        // lowercase.
        if (c != '\\') {
            ++i;
        } else if (quoted.compare(i, 2, "\\\\") == 0) {
            i += 2;
        } else if (quoted.compare(i, 2, "\\x") == 0 && i + 3 < quoted.size() &&
                   isLowerHex(quoted[i + 2]) && isLowerHex(quoted[i + 3])) {
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

bool wellFormedReports(const std::string &text, std::string &why)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            why = "unterminated: " + text.substr(start);
            return false;
        }
        std::string line = text.substr(start, end - start + 1);
        start = end + 1;
        if (line == established || line == closed || line == tooLong || line == noSet)
            continue;
        bool known = false;
        for (const std::string &prefix : quotedReports) {
            // The line must hold a closing quote besides the opening one in the prefix, hence at
            // least n + 2 characters with the line feed.
            size_t n = prefix.size();
            if (line.compare(0, n, prefix) != 0 || line.size() < n + 2 ||
                line.compare(line.size() - 2, 2, "\"\n") != 0)
                continue;
            size_t length;
            std::string quoted = line.substr(n, line.size() - n - 2);
            // The limit applies to command characters, not quoted ones: 510 escaped bytes take
            // 2040 characters and still pass. An empty quotation is refused.
            known = unquotedLength(quoted, length) && length >= 1 && length <= longestCommand;
        }
        if (!known) {
            why = "malformed: " + modelQuote(line);
            return false;
        }
    }
    return true;
}
