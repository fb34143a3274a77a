// The rules model: the protocol as the README states it (framing, the
// commands, the report lines and their quoting), written apart from the
// server's code so that the fuzz targets and the stress tests can hold the
// real code against it. It takes bytes one at a time, where the reader takes
// runs of them, and scans numbers as glibc's scanf does, where the command
// set has a parser of its own.
#pragma once

#include <string>
#include <vector>

#include "canvas_calls.h"

// What a stretch of input should produce: the report text, byte for byte, and
// the canvas calls in order.
struct Expected {
    std::string reports;
    std::vector<CanvasCall> calls;
};

// One client's bytes from accept to its end. endsInError: the receive fails
// instead of reporting the end of the stream; both are a closed connection.
// refused: accepted, but no socket set could be made to poll it, so it is
// reported and closed with none of its bytes read.
struct ClientBytes {
    std::string bytes;
    bool endsInError = false;
    bool refused = false;
};

// One complete command (1 to 510 characters, no terminator) carried out.
void modelCommand(const std::string &command, Expected &expected);

// A whole client: accepted, its bytes framed and carried out, then dropped.
void modelClient(const ClientBytes &client, Expected &expected);

// The word-skipping scan "%*s %d %d ..." with count integers: returns how many
// were stored (values has room for count).
int modelScanWordThenIntegers(const std::string &text, int count, int *values);

// One "%i" conversion over text: true with value when a number was stored.
bool modelScanInteger(const std::string &text, int &value);

// The report's quoting: bytes outside printable ASCII (below 0x20, 0x7f to
// 0xff) as \xNN, lowercase hex, and a backslash as \\.
std::string modelQuote(const std::string &command);

// A report line that quotes a command, without its line feed: the report's
// name (protocol::unknownCommand and the like), then `: "`, the quoted
// command and `"`.
std::string quotedReportLine(const std::string &name, const std::string &quoted);

// True when text is a sequence of lines, each one of the reader's or the
// command set's reports, with no raw control byte and at most 510 command
// characters quoted; otherwise false with the offending line in why.
bool wellFormedReports(const std::string &text, std::string &why);
