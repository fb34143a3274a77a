// Report lines on standard output, each written whole as it happens wherever
// the descriptor takes it without waiting. A line it cannot take waits, with
// those after it, in order: meanwhile the main loop waits for room and the
// channel carries out no command, so that a reader who is behind holds the
// client back, not the window. The descriptor is left in blocking mode. A
// reader who has gone ends the program. Why: docs/lifecycle.md, A reader who
// stops reading the reports, and A reader who goes.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <cstddef>
#include <string>

// The longest report, bytes with its line feed; a longer one is cut to fit.
// Under PIPE_BUF, so that a pipe with room for one more page takes a line
// whole, at once.
constexpr size_t longestReport = 3072;
static_assert(longestReport <= PIPE_BUF, "a report line is written in one piece");

// How long an end with a report of its own (the window lost, a failed poll)
// waits for the descriptor to take what waits and that report, ms.
constexpr int lastReportWait = 1000;

// The exit status of the program once standard output's reader has gone,
// and the line it writes on standard error then.
constexpr int readerGoneStatus = 4;
constexpr char readerGoneLine[] = "Error Writing Reports - Standard Output Has No Reader.";

// main owns it.
struct Reports {
    int fd = STDOUT_FILENO;
    int errorFd = STDERR_FILENO; // where readerGoneLine goes
    std::string waiting;         // whole lines not yet taken, each with its line feed, oldest first
    bool readerGone = false;     // a write found no reader (EPIPE): nothing is written again
};

// Queues the line (without its line feed) after those that wait, and writes
// what the descriptor takes now.
void report(Reports &reports, const char *line);

// Writes the lines that wait, oldest first, while the descriptor takes them
// without waiting. A line the descriptor refuses for good (an error other
// than a full buffer) is dropped, so that nothing waits for ever on it; one
// refused because its reader has gone sets readerGone, says so once on
// errorFd, and drops every line from then on.
void sendReports(Reports &reports);

// Whether the channel is to hold: lines wait for the descriptor, or its
// reader has gone, which ends the program.
inline bool reportsWait(const Reports &reports)
{
    return !reports.waiting.empty() || reports.readerGone;
}

// Whether standard output's reader has gone: the loop ends, and the program
// with readerGoneStatus.
inline bool readerGone(const Reports &reports) { return reports.readerGone; }

// Writes the lines that wait, waiting at most waitMs in all for the
// descriptor to take them; what it has not taken by then is dropped.
void finishReports(Reports &reports, int waitMs);
