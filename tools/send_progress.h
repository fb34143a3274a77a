// What movra-send counts while it sends, and how it shows it: the commands
// and bytes sent, the progress line on a terminal, and how long a wait for
// the server may last before it is explained.
#pragma once

#include <chrono>
#include <cstddef>

namespace movraSend {

using Clock = std::chrono::steady_clock;

// A wait for the server longer than this, ms, is explained on standard error.
constexpr int quietWaitMs = 1000;
// Progress on a terminal is redrawn at most this often, ms; it is also the
// longest sleep of a wait for the server.
constexpr int progressEveryMs = 200;

inline long long msUntil(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
}

// What is sent, and how it is shown while it goes.
struct Totals {
    long long commands = 0;
    long long bytes = 0;     // written to the connection
    bool inCommand = false;  // the last byte sent was not a terminator
    long long expected = -1; // bytes to send in all, when every input's size is known
    bool progress = false;   // standard error is a terminal
    bool progressShown = false;
    Clock::time_point lastShown{}; // when the progress line was last drawn
    double timeoutSeconds = 0;     // 0: wait for the server for ever
};

// Counts the bytes written and the commands they end.
void count(const char *data, size_t size, Totals &totals);

// Redraws the progress line on a terminal, at most every progressEveryMs.
void showProgress(Totals &totals);

// Takes the progress line away before other text is written.
void clearProgress(Totals &totals);

} // namespace movraSend
