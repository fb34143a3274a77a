/*
 * Runs a server process for a benchmark, then times and checks it from outside. startSession
 * launches the command, connects a client and consumes the start-up reports in order, which leaves
 * the report of the closed connection as the next line for awaitClosed. Schedules taken before and
 * after a run feed offCpuShare, and checkWindow compares the window's pixels with a picture such
 * as expectedImage builds from the ops. A step that cannot be carried out mostly ends in
 * benchFail, which does not return.
 */
#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "net.h"
#include "wait.h"

using protocol::canvasSize;

void benchFail(const std::string &what)
{
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    exit(1);
}

Schedule scheduleOf(pid_t pid)
{
    Schedule s;
    // The task whose id equals the pid is the main thread, so other threads' time is left out. If
    // the file cannot be opened, both fields stay 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                     "/schedstat");
    in >> s.running >> s.waiting;
    return s;
}

OffCpu offCpuShare(const Schedule &before, const Schedule &after, double seconds)
{
    // Needs seconds above 0. Over 2 s, with running up by 0.5e9 and waiting by 0.1e9, waiting is
    // 0.05 and off is 1 - 0.6e9 / 2e9 = 0.7.
    const double ns = seconds * 1e9, waiting = after.waiting - before.waiting;
    return {1 - (after.running - before.running + waiting) / ns, waiting / ns};
}

Server startBenchProgram(const std::vector<std::string> &command,
                         const std::vector<std::string> &env)
{
    Server p;
    std::string error;
    if (!startProgram(command[0], {command.begin() + 1, command.end()}, env, p, error))
        benchFail(error);
    return p;
}

XWindowId windowTitled(_XDisplay *display, const char *title)
{
    XWindowId w = 0;
    if (!findWindow(display, title, startTimeoutMs, w))
        benchFail(std::string("the window \"") + title + "\" is not there");
    return w;
}

// A clear, or a fill of the whole canvas, hides everything before it, so
// only the fills after the last of those are painted.
Image expectedImage(const std::vector<Op> &ops, const Window &window)
{
    std::vector<Fill> fills;
    for (const Op &op : ops) {
        // Corners are inclusive, hence canvasSize - 1.
        const bool whole =
            op.x1 <= 0 && op.y1 <= 0 && op.x2 >= canvasSize - 1 && op.y2 >= canvasSize - 1;
        if (op.kind == 'C' || (op.kind == 'R' && whole))
            fills.clear();
        // A whole-canvas fill gets here too, after emptying the list, and becomes its first entry;
        // a clear leaves the list empty.
        if (op.kind == 'P' || op.kind == 'R')
            fills.push_back({op.x1, op.y1, op.x2, op.y2, op.r, op.g, op.b});
    }
    return expectedPicture(fills, window.width, window.height);
}

size_t checkWindow(_XDisplay *display, const char *title, const Image &want)
{
    Image image;
    if (!readWindow(display, windowTitled(display, title), image))
        benchFail("cannot read the window back");
    std::string description;
    // A mismatch is returned, not fatal, so the caller decides.
    const size_t wrong = compareImages(image, want, description);
    if (wrong)
        fprintf(stderr, "%s: %s\n", title, description.c_str());
    return wrong;
}

Session startSession(const std::vector<std::string> &command, const std::vector<std::string> &env,
                     const Window &window)
{
    Session s;
    std::vector<std::string> args = command;
    // Must agree with the test below that expects a size report only for a non-default window.
    if (!window.isDefault()) {
        args.push_back(std::to_string(window.width));
        args.push_back(std::to_string(window.height));
    }
    s.server = startBenchProgram(args, env);
    s.client = connectClient(startTimeoutMs);
    if (s.client < 0)
        benchFail("cannot connect to the server");
    // Accepted only once start-up is over, so timing starts with a ready
    // server; a window of another size is reported before.
    std::string line;
    if (!window.isDefault() &&
        (!readLine(s.server, startTimeoutMs, line) || line.rfind(protocol::displaySize, 0) != 0))
        benchFail("server did not report its window's size: " + line + s.server.errors);
    if (!readLine(s.server, startTimeoutMs, line) || line != protocol::established)
        benchFail("server did not accept: " + line + s.server.errors);
    return s;
}

double awaitClosed(Server &server, int timeoutMs)
{
    std::string line;
    if (!readLine(server, timeoutMs, line))
        benchFail("the server never reported the closed connection");
    if (line != protocol::closed)
        benchFail("unexpected report: " + line);
    return support::monotonicSeconds();
}
