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
    long value = 0;
};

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
    const std::vector<Token> &tokens;
    size_t at = 0;

    bool done() const { return at == tokens.size(); }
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

// term ('+' term)*, where term is "s", N * "s" or pad N "s".
std::string readBytes(Reader &r)
{
    std::string out;
    do {
        if (r.next(Token::string)) {
            out += r.take(Token::string, "a string").text;
        } else if (r.next(Token::number)) {
            long n = readCount(r);
            const std::string s = r.take(Token::string, "a string").text;
            for (long i = 0; i < n; ++i)
                out += s;
        } else if (r.next(Token::word, "pad")) {
            ++r.at;
            long n = r.take(Token::number, "a length").value;
            std::string s = r.take(Token::string, "a string").text;
            if (static_cast<long>(s.size()) < n)
                s.resize(static_cast<size_t>(n), ' ');
            out += s;
        } else {
            throw LineError{"expected bytes"};
        }
    } while (r.skip("+"));
    return out;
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
        long count = r.next(Token::number) ? readCount(r) : 1;
        const std::string what = r.take(Token::word, "clear, present or rect").text;
        CanvasCall call;
        if (what == "clear") {
            call = clearCall();
        } else if (what == "present") {
            call = presentCall();
        } else if (what == "rect") {
            int v[7];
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

FramingCase parseCase(const std::string &line)
{
    const std::vector<std::vector<Token>> fields = fieldsOf(line);
    if (fields.size() != 6)
        throw LineError{"expected six fields"};
    FramingCase c;
    Reader name{fields[0]}, bytes{fields[1]}, end{fields[2]}, reports{fields[3]}, drop{fields[4]},
        calls{fields[5]};
    c.name = name.take(Token::word, "a name").text;
    c.bytes = readBytes(bytes);
    c.end = choose<ClientEnd>(
        end, "open, close or reset",
        {{"open", ClientEnd::open}, {"close", ClientEnd::close}, {"reset", ClientEnd::reset}});
    c.reports = readReports(reports);
    c.drop = choose<std::string>(
        drop, "closed, tooLong or none",
        {{"closed", protocol::closed}, {"tooLong", protocol::tooLong}, {"none", ""}});
    c.calls = readCalls(calls);
    for (Reader *r : {&name, &bytes, &end, &drop})
        if (!r->done())
            throw LineError{"more than one value in a field"};
    if (c.drop.empty() && c.end != ClientEnd::open)
        throw LineError{"a closed or reset client is dropped"};
    return c;
}

} // namespace

std::vector<FramingCase> loadFramingCases(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read the framing cases in %s\n", path.c_str());
        exit(1);
    }
    std::vector<FramingCase> cases;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        try {
            cases.push_back(parseCase(line));
        } catch (const LineError &e) {
            fprintf(stderr, "%s:%d: %s\n", path.c_str(), number, e.what.c_str());
            exit(1);
        }
    }
    if (cases.empty()) {
        fprintf(stderr, "%s holds no framing cases\n", path.c_str());
        exit(1);
    }
    return cases;
}
