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

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace support
