// Shared pieces of the stress and fault tests: what the rules predict for a
// client's bytes, as report lines, and the picture a list of canvas calls
// leaves, so a long stream can be checked line for line and pixel for pixel.
#pragma once

#include <string>
#include <vector>

#include "harness.h"
#include "canvas_calls.h"

// The report lines (without line feeds) and canvas calls the rules predict
// for one client's whole stream, "Connection Established." to its drop.
void predictClient(const std::string &bytes, std::vector<std::string> &lines,
                   std::vector<CanvasCall> &calls);

// Reads `count` lines and compares them with `want`; the message names the
// first difference.
::testing::AssertionResult readLinesMatching(Server &server, const std::vector<std::string> &want,
                                             int timeoutMs);
