#include "stress.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "rules_model.h"

void predictClient(const std::string &bytes, std::vector<std::string> &lines,
                   std::vector<CanvasCall> &calls)
{
    Expected expected;
    modelClient(ClientBytes{bytes, false}, expected);
    std::istringstream text(expected.reports);
    lines.clear();
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    calls = expected.calls;
}

Image paint(const std::vector<CanvasCall> &calls)
{
    // A clear paints everything black: only the fills after the last count.
    std::vector<Fill> fills;
    for (const CanvasCall &call : calls) {
        if (call.what == "clear") {
            fills.clear();
        } else if (call.what == "rect") {
            const std::vector<int> &a = call.args;
            fills.push_back({a[0], a[1], a[2], a[3], a[4], a[5], a[6]});
        }
    }
    return expectedPicture(fills);
}

std::string unknownLine(const std::string &command)
{
    return std::string(protocol::unknownCommand) + ": \"" + command + "\"";
}

::testing::AssertionResult readLinesMatching(Server &server, const std::vector<std::string> &want,
                                             int timeoutMs)
{
    for (size_t i = 0; i < want.size(); ++i) {
        std::string line;
        if (!readLine(server, timeoutMs, line))
            return ::testing::AssertionFailure()
                   << "no line " << i << " of " << want.size() << "; expected " << modelQuote(want[i]);
        if (line != want[i])
            return ::testing::AssertionFailure() << "line " << i << " of " << want.size() << ": got "
                                                 << modelQuote(line) << ", expected " << modelQuote(want[i]);
    }
    return ::testing::AssertionSuccess();
}

long statusKb(pid_t pid, const char *name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const size_t n = strlen(name);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':')
            return std::stol(line.substr(n + 1));
    return -1;
}

int openDescriptors(pid_t pid)
{
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count;
}
