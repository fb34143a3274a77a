// A pipe standing for a report reader who is behind, for the tests of the
// report lines and of the channel that stops for them: its writing end
// filled, so that the next line finds no room, and read later.
#pragma once

#include <string>

// A pipe, both ends closed at the end.
struct ReportPipe {
    static constexpr char filler = '#'; // the bytes that fill it, in no report
    int ends[2] = {-1, -1};             // -1 each where no pipe could be made

    ReportPipe();
    ReportPipe(const ReportPipe &) = delete;
    ReportPipe &operator=(const ReportPipe &) = delete;
    ~ReportPipe();

    // Fills the writing end with filler without blocking, and leaves it
    // blocking, as the program's standard output stays; false without a pipe.
    bool fill();

    // What was read of the pipe, without the filler.
    std::string reports(const std::string &read) const;
};

// Everything that can be read from fd, waiting at most timeoutMs ms for the
// first bytes.
std::string readAvailable(int fd, int timeoutMs = 0);
