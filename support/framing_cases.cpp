/*
 * Turns a text table of framing cases into FramingCase values, one or more for each row.
 * loadFramingCases goes through the lines, and parseCases has fieldsOf cut a row into lists of
 * tokens at its bars, then reads each list through a Reader of its own. The read functions advance
 * that Reader's position as they go, so the order of their calls is the row's grammar. Malformed
 * input is thrown as LineError from wherever it is noticed, and loadFramingCases ends the program
 * on it with the path and line number.
 */
#include "framing_cases.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <utility>

#include "protocol.h"
#include "rules_model.h"

namespace {

// A word, an integer, a string with its escapes undone, or one of * + ,
struct Token {
    enum Kind { word, number, string, symbol } kind;
    std::string text;
    // Set for number tokens only; the others keep 0.
    long value = 0;
};

// Carries the message alone: the path and line number are added where loadFramingCases catches it.
struct LineError {
    std::string what;
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    throw LineError{std::string("not a hex digit: ") + c};
}

// The string that starts after the opening quote at `at`; leaves `at` past
// the closing quote.
std::string readString(const std::string &line, size_t &at)
{
    std::string out;
    for (;;) {
        if (at >= line.size())
            throw LineError{"unterminated string"};
        char c = line[at++];
        if (c == '"')
            return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (at >= line.size())
            throw LineError{"a backslash ends the line"};
        char e = line[at++];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'v':
            out += '\v';
            break;
        case 'f':
            out += '\f';
            break;
        // One NUL and nothing more: "\012" is a NUL followed by the characters 1 and 2, not C's
        // octal escape.
        case '0':
            out += '\0';
            break;
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x':
            // Exactly two digits are taken, where C would take as many as follow: \x414 is 4 * 16
            // + 1 = 65, an 'A', then the character 4.
            if (at + 2 > line.size())
                throw LineError{"\\x needs two hex digits"};
            out += static_cast<char>(hexDigit(line[at]) * 16 + hexDigit(line[at + 1]));
            at += 2;
            break;
        default:
            throw LineError{std::string("unknown escape \\") + e};
        }
    }
}

std::vector<std::vector<Token>> fieldsOf(const std::string &line)
{
    // Starts with one field, so five bars give six fields, and a field with nothing in it stays as
    // an empty list. A bar inside quotes does not split, since readString has consumed it by then.
    std::vector<std::vector<Token>> fields(1);
    for (size_t at = 0; at < line.size();) {
        char c = line[at];
        if (c == ' ') {
            ++at;
        } else if (c == '|') {
            fields.emplace_back();
            ++at;
        } else if (c == '"') {
            ++at;
            fields.back().push_back({Token::string, readString(line, at)});
        } else if (isdigit(static_cast<unsigned char>(c)) || c == '-') {
            size_t end = at + 1;
            while (end < line.size() && isdigit(static_cast<unsigned char>(line[end])))
                ++end;
            Token t{Token::number, line.substr(at, end - at)};
            // Base 10 whatever the leading digits: 010 is ten, not eight.
            t.value = strtol(t.text.c_str(), nullptr, 10);
            fields.back().push_back(t);
            at = end;
        } else if (isalpha(static_cast<unsigned char>(c))) {
            size_t end = at;
            while (end < line.size() && isalnum(static_cast<unsigned char>(line[end])))
                ++end;
            fields.back().push_back({Token::word, line.substr(at, end - at)});
            at = end;
        } else if (c == '*' || c == '+' || c == ',') {
            fields.back().push_back({Token::symbol, std::string(1, c)});
            ++at;
        } else {
            throw LineError{std::string("unexpected character ") + c};
        }
    }
    return fields;
}

// Reads tokens in order; every read checks what it takes.
struct Reader {
    // A reference, so the token list must outlive the Reader; parseCases keeps its fields for as
    // long as it reads them.
    const std::vector<Token> &tokens;
    size_t at = 0;

    bool done() const { return at == tokens.size(); }
    // Looks without consuming. Without text, any token of the kind will do. Past the last token it
    // is false, so take reports a field that ends too early in the same way as a wrong token.
    bool next(Token::Kind kind, const char *text = nullptr) const
    {
        return at < tokens.size() && tokens[at].kind == kind && (!text || tokens[at].text == text);
    }
    const Token &take(Token::Kind kind, const char *what)
    {
        if (!next(kind))
            throw LineError{std::string("expected ") + what};
        return tokens[at++];
    }
    bool skip(const char *symbol)
    {
        if (!next(Token::symbol, symbol))
            return false;
        ++at;
        return true;
    }
};

// N *, the count of the term after it.
long readCount(Reader &r)
{
    long n = r.take(Token::number, "a count").value;
    if (!r.skip("*"))
        throw LineError{"expected * after a count"};
    return n;
}

// One of the byte strings a row stands for, and what it adds to the case's
// name: "" where the row has no alternatives.
struct Variant {
    std::string label, bytes;
};

// "s", N * "s" or pad N "s".
std::string readTerm(Reader &r)
{
    // The first token decides the form: 3 * "ab" gives ababab, and pad 5 "ab" gives ab and three
    // spaces.
    if (r.next(Token::string))
        return r.take(Token::string, "a string").text;
    if (r.next(Token::number)) {
        const long n = readCount(r);
        const std::string s = r.take(Token::string, "a string").text;
        std::string out;
        for (long i = 0; i < n; ++i)
            out += s;
        return out;
    }
    if (r.next(Token::word, "pad")) {
        ++r.at;
        const long n = r.take(Token::number, "a length").value;
        std::string s = r.take(Token::string, "a string").text;
        // Pads only: a string already n bytes or longer is kept whole, not cut.
        if (static_cast<long>(s.size()) < n)
            s.resize(static_cast<size_t>(n), ' ');
        return s;
    }
    throw LineError{"expected bytes"};
}

// What an alternative adds to a case's name: its bytes named one by one
// when every alternative of its group has at most four, otherwise its place
// in the group from 1. Names take letters, digits and '_' only.
std::string labelOf(const std::vector<std::string> &group, size_t place)
{
    // One long alternative switches the whole group to numbers, so a group never mixes the two
    // styles. "\n" or "\r\n" gives Lf and CrLf; with a five-byte alternative added, the three are
    // 1, 2 and 3.
    bool allShort = true;
    for (const std::string &alternative : group)
        allShort = allShort && alternative.size() <= 4;
    if (!allShort)
        return std::to_string(place + 1);
    const std::string &bytes = group[place];
    if (bytes.empty())
        return "Nothing";
    std::string label;
    // Unsigned, so that a byte from 0x80 up is a valid argument to isalnum and prints as two hex
    // digits.
    for (unsigned char c : bytes) {
        switch (c) {
        case '\n':
            label += "Lf";
            break;
        case '\r':
            label += "Cr";
            break;
        case '\0':
            label += "Nul";
            break;
        case '\t':
            label += "Tab";
            break;
        case ' ':
            label += "Space";
            break;
        default:
            if (isalnum(c)) {
                label += static_cast<char>(c);
            } else {
                // Room for exactly x, two digits and the NUL: '+' becomes x2b.
                char hex[4];
                snprintf(hex, sizeof hex, "x%02x", c);
                label += hex;
            }
        }
    }
    return label;
}

// group ('+' group)*, where a group is term ('or' term)*: every choice of
// one term from each group, the first group's choice varying slowest.
std::vector<Variant> readVariants(Reader &r)
{
    // One empty variant to extend, so that the first group yields one variant for each of its
    // terms. Two groups of two, "a" or "b" + "c" or "d", go from 1 to 2 to 4: a_c, a_d, b_c, b_d.
    std::vector<Variant> variants{{"", ""}};
    do {
        std::vector<std::string> group{readTerm(r)};
        while (r.next(Token::word, "or")) {
            ++r.at;
            group.push_back(readTerm(r));
        }
        std::vector<Variant> longer;
        for (const Variant &v : variants) {
            for (size_t place = 0; place < group.size(); ++place) {
                std::string label = v.label;
                // A group with a single term adds nothing to the label, so a row without "or"
                // keeps its name as written.
                if (group.size() > 1)
                    label += (label.empty() ? "" : "_") + labelOf(group, place);
                longer.push_back({label, v.bytes + group[place]});
            }
        }
        variants = std::move(longer);
    } while (r.skip("+"));
    return variants;
}

// Bytes that have no alternatives.
std::string readBytes(Reader &r)
{
    // Terms joined by + are still allowed here, since groups of one term leave a single variant;
    // an "or" makes at least two and is refused.
    const std::vector<Variant> variants = readVariants(r);
    if (variants.size() != 1)
        throw LineError{"alternatives only in a case's bytes"};
    return variants[0].bytes;
}

// The value that the next word names among choices.
template <typename Value> Value
choose(Reader &r, const char *what, std::initializer_list<std::pair<const char *, Value>> choices)
{
    const std::string word = r.take(Token::word, what).text;
    for (const auto &choice : choices)
        if (word == choice.first)
            return choice.second;
    throw LineError{std::string("expected ") + what + ", not " + word};
}

std::vector<std::string> readReports(Reader &r)
{
    std::vector<std::string> lines;
    while (!r.done()) {
        // A leading word is always taken as the kind of a quoted report, so a line given as plain
        // bytes has to begin with a string or a count, not with pad.
        if (r.next(Token::word)) {
            const char *name = choose<const char *>(r, "unknown, pixel or rectangle",
                                                    {{"unknown", protocol::unknownCommand},
                                                     {"pixel", protocol::invalidPixel},
                                                     {"rectangle", protocol::invalidRectangle}});
            lines.push_back(quotedReportLine(name, readBytes(r)));
        } else {
            lines.push_back(readBytes(r));
        }
        if (!r.done() && !r.skip(","))
            throw LineError{"expected , between reports"};
    }
    return lines;
}

std::vector<CanvasCall> readCalls(Reader &r)
{
    std::vector<CanvasCall> calls;
    while (!r.done()) {
        // The count is optional: 3 * present stands for three present calls in a row, and present
        // alone for one.
        long count = r.next(Token::number) ? readCount(r) : 1;
        const std::string what = r.take(Token::word, "clear, present or rect").text;
        CanvasCall call;
        if (what == "clear") {
            call = clearCall();
        } else if (what == "present") {
            call = presentCall();
        } else if (what == "rect") {
            int v[7];
            // The seven are separated by spaces only, in rectCall's order: the corners x1 y1 x2
            // y2, then r g b. A comma ends the call, so one among them is an error.
            for (int &x : v)
                x = static_cast<int>(r.take(Token::number, "seven integers").value);
            call = rectCall(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        } else {
            throw LineError{"unknown call " + what};
        }
        calls.insert(calls.end(), static_cast<size_t>(count), call);
        if (!r.done() && !r.skip(","))
            throw LineError{"expected , between calls"};
    }
    return calls;
}

// The cases of one row: one for each variant of its bytes, named after it.
std::vector<FramingCase> parseCases(const std::string &line)
{
    const std::vector<std::vector<Token>> fields = fieldsOf(line);
    if (fields.size() != 6)
        throw LineError{"expected six fields"};
    FramingCase c;
    Reader name{fields[0]}, bytes{fields[1]}, end{fields[2]}, reports{fields[3]}, drop{fields[4]},
        calls{fields[5]};
    c.name = name.take(Token::word, "a name").text;
    const std::vector<Variant> variants = readVariants(bytes);
    c.end = choose<ClientEnd>(
        end, "open, close or reset",
        {{"open", ClientEnd::open}, {"close", ClientEnd::close}, {"reset", ClientEnd::reset}});
    c.reports = readReports(reports);
    // "none" becomes an empty string, which the check on the client's end below reads as not
    // dropped.
    c.drop = choose<std::string>(
        drop, "closed, tooLong or none",
        {{"closed", protocol::closed}, {"tooLong", protocol::tooLong}, {"none", ""}});
    c.calls = readCalls(calls);
    // Catches leftovers, such as a second word after the name. The reports and calls are not in
    // the list because their readers run until their field is done or throw.
    for (Reader *r : {&name, &bytes, &end, &drop})
        if (!r->done())
            throw LineError{"more than one value in a field"};
    // Only this direction is checked: a client that stays open may still be dropped, as with
    // tooLong.
    if (c.drop.empty() && c.end != ClientEnd::open)
        throw LineError{"a closed or reset client is dropped"};
    std::vector<FramingCase> cases;
    // The variants of a row share its end, reports, drop and calls, and differ only in bytes and
    // name: a row named split with the label Lf gives split_Lf.
    for (const Variant &v : variants) {
        cases.push_back(c);
        cases.back().bytes = v.bytes;
        if (!v.label.empty())
            cases.back().name += "_" + v.label;
    }
    return cases;
}

} // namespace

std::vector<FramingCase> loadFramingCases(const std::string &path)
{
    // std::getline removes only the line feed, so a carriage return before it stays in the line
    // and fieldsOf refuses it as an unexpected character.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read the framing cases in %s\n", path.c_str());
        exit(1);
    }
    std::vector<FramingCase> cases;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank and comment lines are skipped, so the number in a message is the
        // line's place in the file.
        ++number;
        // A comment needs its # in the first column; after a space it reaches fieldsOf, which
        // refuses it.
        if (line.empty() || line[0] == '#')
            continue;
        try {
            for (FramingCase &c : parseCases(line)) {
                // Compares with the cases already taken from this row too. Labels can coincide, as
                // a line feed and the text Lf both give Lf, and such a row is refused here.
                for (const FramingCase &earlier : cases)
                    if (earlier.name == c.name)
                        throw LineError{"a second case named " + c.name};
                cases.push_back(std::move(c));
            }
        } catch (const LineError &e) {
            fprintf(stderr, "%s:%d: %s\n", path.c_str(), number, e.what.c_str());
            exit(1);
        }
    }
    // A file of nothing but comments and blank lines is an error, so a caller never gets an empty
    // list.
    if (cases.empty()) {
        fprintf(stderr, "%s holds no framing cases\n", path.c_str());
        exit(1);
    }
    return cases;
}
