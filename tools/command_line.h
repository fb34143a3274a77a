// What the tools' command lines read alike: --help and -h give the usage,
// --version the tool's name and version, both on standard output with
// status 0 before anything is opened; an option the tool has not got, or
// one without its value, is a usage error said in one line on standard
// error with status 2; "--" ends the options; and a number of seconds.
#pragma once

#include <getopt.h>

#include <functional>
#include <string>
#include <vector>

namespace commandLine {

constexpr int usageStatus = 2;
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

} // namespace commandLine
