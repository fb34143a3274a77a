// movra-send's connection to the server: every address of the host tried,
// again and again while the server starts, with a long wait explained.
#pragma once

#include <string>

namespace movraSend {

// Tries every address of the host, again and again, until one accepts or
// `waitSeconds` have passed. A host that cannot be resolved fails at once.
// The socket it returns is non-blocking: every wait for the server is a
// poll, so it can be explained and given up.
int connectToServer(const std::string &host, const std::string &port, double waitSeconds);

} // namespace movraSend
