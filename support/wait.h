// Polling waits measured against the monotonic clock, for the support
// library and the tests that link it. Times in milliseconds.
#pragma once

#include <chrono>
#include <thread>

namespace support {

using Clock = std::chrono::steady_clock;

const int pollStepMs = 10; // granularity of every polling wait

inline Clock::time_point deadlineAfter(int ms)
{
    return Clock::now() + std::chrono::milliseconds(ms);
}

// What is left until deadline, never below 0.
inline int msLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Seconds on the monotonic clock (CLOCK_MONOTONIC under glibc), so times
// taken in different processes compare.
inline double monotonicSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace support
