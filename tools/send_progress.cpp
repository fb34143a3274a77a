// movra-send's totals, and its one progress line on a terminal, redrawn in
// place.
#include "send_progress.h"

#include <cstdio>

#include "protocol.h"

namespace movraSend {

void count(const char *data, size_t size, Totals &totals)
{
    for (size_t i = 0; i < size; ++i) {
        const bool terminator = protocol::isTerminator(data[i]);
        if (terminator && totals.inCommand)
            ++totals.commands;
        totals.inCommand = !terminator;
    }
    totals.bytes += static_cast<long long>(size);
}

void showProgress(Totals &totals)
{
    if (!totals.progress)
        return;
    const Clock::time_point now = Clock::now();
    if (now - totals.lastShown < std::chrono::milliseconds(progressEveryMs))
        return;
    totals.lastShown = now;
    // Carriage return and erase to the end of the line: one line, redrawn.
    if (totals.expected >= 0)
        std::fprintf(stderr, "\r\033[Kmovra-send: sent %lld of %lld bytes", totals.bytes,
                     totals.expected);
    else
        std::fprintf(stderr, "\r\033[Kmovra-send: sent %lld bytes", totals.bytes);
    totals.progressShown = true;
}

void clearProgress(Totals &totals)
{
    if (totals.progressShown)
        std::fputs("\r\033[K", stderr);
    totals.progressShown = false;
}

} // namespace movraSend
