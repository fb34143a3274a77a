// What the tools' command lines read alike: --help and -h give the usage,
// --version the tool's name and version, both on standard output with
// status 0 before anything is opened; an option the tool has not got, or
// one without its value, is a usage error said in one line on standard
// error with status 2; "--" ends the options; a number of seconds, a port
// and a count; and the host, which one that cannot be resolved ends with
// status 3.
#pragma once

#include <getopt.h>
#include <netdb.h>

#include <functional>
#include <string>
#include <vector>

namespace commandLine {

constexpr int usageStatus = 2;
// The status of a host that cannot be resolved.
constexpr int unknownHostStatus = 3;
// What `take` is given in place of an option letter for a file name.
constexpr int fileArgument = 1;
// What `take` returns to go on reading.
constexpr int keepReading = -1;

// Reads the command line with getopt_long, in the order given: each of the
// tool's options, from `letters` (getopt's short options) and longOptions
// (with no terminating entry), goes to take with its letter and value;
// each file name, and every argument after "--", with fileArgument. -h
// and --help print the usage with printUsage, --version "TOOL VERSION"
// with the project's version. Returns keepReading once
// every argument is read, or the status to end with: 0 after the usage or
// the version, usageStatus after a wrong option, or what take returned.
int readCommandLine(const char *tool, int argc, char **argv, const std::string &letters,
                    std::vector<option> longOptions,
                    const std::function<int(int letter, const char *value)> &take,
                    const std::function<void()> &printUsage);

// A number of seconds, from 0 to 3600, as strtod reads it.
bool parseSeconds(const char *text, double &seconds);

// A TCP port, from 1 to 65535, in decimal.
bool parsePort(const char *text);

// A count, from 0 to most, in decimal.
bool parseCount(const char *text, long most, long &count);

// Says what is wrong in one line on standard error ("TOOL: message") and
// returns usageStatus.
int usageError(const char *tool, const std::string &message);

// The addresses of host for a TCP connection to port, for freeaddrinfo. A
// host that cannot be resolved ends the program with unknownHostStatus, in
// one line: "TOOL: cannot resolve host HOST: REASON".
addrinfo *resolveHost(const char *tool, const std::string &host, const std::string &port);

} // namespace commandLine
