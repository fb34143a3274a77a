// The table of framing cases in tests/framing_cases.txt, read at run time so
// that the reader's unit test, the end-to-end test and the fuzz seeds all
// take the same cases. The file's head describes its format.
#pragma once

#include <string>
#include <vector>

#include "canvas_calls.h"

enum class ClientEnd { open, close, reset };

struct FramingCase {
    std::string name;
    std::string bytes;                // what the first client sends
    ClientEnd end = ClientEnd::close; // then
    std::vector<std::string> reports; // report lines before the drop, without line feeds
    std::string drop;                 // the report that ends the client; empty while it is open
    std::vector<CanvasCall> calls;
};

// Names the case in test output instead of its bytes.
inline void PrintTo(const FramingCase &c, std::ostream *out) { *out << c.name; }

// Every case of the file at path. A file that cannot be read, or a line that
// does not parse, ends the process with a message naming the line: a table
// the tests cannot read must not pass as an empty one.
std::vector<FramingCase> loadFramingCases(const std::string &path);
