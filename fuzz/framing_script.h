// The script framing_fuzz reads its input as: marker bytes, taken from the
// end of the input, choose each step of a client, and the bytes of each
// receive come from the front, so the cuts and the contents mutate apart.
// The seed writer (framing_seeds.cpp) writes scripts in the same terms.
#pragma once

#include <cstdint>
#include <string>

namespace script {

// A marker below this ends the client with a receive error,
constexpr uint8_t errorBelow = 2;
// one below this with the end of its stream.
constexpr uint8_t endBelow = 6;
// Up to idleBelow: a poll that times out; noSet also denies the client a
// socket set, notAdded fails to add it to one.
constexpr uint8_t noSet = 6, notAdded = 7, idle = 8, idleBelow = 10;
// Up to longFrom: a receive of marker - receiveBase bytes; from it, one of
// (marker - longBase) * longBytes bytes.
constexpr uint8_t receiveBase = 9, longFrom = 200, longBase = 199;
constexpr size_t longBytes = 700;
constexpr size_t longestShort = longFrom - 1 - receiveBase; // bytes, the longest short receive

// One client that sends `bytes` in receives of up to 190 bytes and then
// ends with the end of its stream, or with a receive error.
inline std::string oneClient(const std::string &bytes, bool endsInError)
{
    std::string markers;
    for (size_t at = 0; at < bytes.size(); at += longestShort) {
        size_t length = bytes.size() - at < longestShort ? bytes.size() - at : longestShort;
        markers += static_cast<char>(receiveBase + length);
    }
    markers += static_cast<char>(endsInError ? 0 : errorBelow);
    return bytes + std::string(markers.rbegin(), markers.rend());
}

} // namespace script
