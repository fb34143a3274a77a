/*
 * Runs a client's bytes through the rules model and cuts its report text into lines, then holds a
 * server's output against such lines in order, stopping at the first that is missing or differs.
 */
#include "stress.h"

#include <sstream>

#include "rules_model.h"

void predictClient(const std::string &bytes, std::vector<std::string> &lines,
                   std::vector<CanvasCall> &calls)
{
    Expected expected;
    modelClient(ClientBytes{bytes, false}, expected);
    std::istringstream text(expected.reports);
    lines.clear();
    // getline drops the line feed, and a final one starts no further line: "a\nb\n" gives two.
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    calls = expected.calls;
}

::testing::AssertionResult readLinesMatching(Server &server, const std::vector<std::string> &want,
                                             int timeoutMs)
{
    // Each readLine is handed the full timeoutMs again.
    for (size_t i = 0; i < want.size(); ++i) {
        std::string line;
        if (!readLine(server, timeoutMs, line))
            return ::testing::AssertionFailure() << "no line " << i << " of " << want.size()
                                                 << "; expected " << modelQuote(want[i]);
        if (line != want[i])
            return ::testing::AssertionFailure()
                   << "line " << i << " of " << want.size() << ": got " << modelQuote(line)
                   << ", expected " << modelQuote(want[i]);
    }
    return ::testing::AssertionSuccess();
}
