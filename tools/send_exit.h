// How movra-send ends when it cannot go on: its exit statuses, as
// movra-send(1) lists them, and the one line on standard error that says why.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_line.h"

namespace movraSend {

constexpr int exitInput = 1;
constexpr int exitUsage = 2;
constexpr int exitResolve = commandLine::unknownHostStatus;
constexpr int exitConnect = 4;
constexpr int exitLost = 5;
constexpr int exitTimeout = 6;

[[noreturn]] inline void fail(int status, const std::string &message)
{
    std::fprintf(stderr, "movra-send: %s\n", message.c_str());
    std::exit(status);
}

} // namespace movraSend
