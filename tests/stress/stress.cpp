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

// Canvas pixels a strip from a - 0.501 to b + 0.501 covers on one axis: a..b,
// or strictly between them when b < a.
static void span(int a, int b, int &first, int &last)
{
    if (a <= b) {
        first = a;
        last = b;
    } else {
        first = b + 1;
        last = a - 1;
    }
    first = std::max(first, 0);
    last = std::min(last, canvasSize - 1);
}

static uint32_t channel(int value)
{
    return static_cast<uint32_t>(std::min(std::max(value, 0), 255));
}

Image paint(const std::vector<CanvasCall> &calls)
{
    Image image;
    image.width = image.height = canvasSize;
    image.pixels.assign(static_cast<size_t>(canvasSize) * canvasSize, 0);
    for (const CanvasCall &call : calls) {
        if (call.what == "clear") {
            std::fill(image.pixels.begin(), image.pixels.end(), 0);
        } else if (call.what == "rect") {
            const std::vector<int> &a = call.args;
            int x0, x1, y0, y1;
            span(a[0], a[2], x0, x1);
            span(a[1], a[3], y0, y1);
            uint32_t colour = channel(a[4]) << 16 | channel(a[5]) << 8 | channel(a[6]);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    image.pixels[static_cast<size_t>(y) * canvasSize + x] = colour;
        }
    }
    return image;
}

std::string unknownLine(const std::string &command)
{
    return "Ignoring Unknown Command: \"" + command + "\"";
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
