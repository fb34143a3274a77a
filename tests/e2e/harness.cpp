/*
 * Runs the program under test inside a private network namespace and X server, and gives tests
 * ways to connect, draw and compare the picture. SetUp prepares the surroundings, start() or
 * startServingAfresh() fills in server and window, and the client and image helpers rely on those
 * two from then on. Failures are recorded with GTest where they occur, while the return value lets
 * the calling test stop.
 */
#include "harness.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "rules_model.h"
#include "wait.h"

#ifndef MOVRA_BINARY
#error "MOVRA_BINARY must name the movra executable"
#endif

using namespace support;

bool startServer(const std::vector<std::string> &args, const std::vector<std::string> &env,
                 Server &server, std::string &error)
{
    return startProgram(MOVRA_BINARY, args, env, server, error);
}

std::string unknownLine(const std::string &command)
{
    return quotedReportLine(protocol::unknownCommand, command);
}

// ---- the fixture -------------------------------------------------------------

void ServerTest::SetUp()
{
    std::string error;
    // The namespace comes first so that the X server and the program, started later, run inside
    // it. A failed assertion here skips the test body, but GTest still calls TearDown.
    ASSERT_TRUE(enterPrivateNetwork(error)) << error;
    ASSERT_TRUE(startXvfb(xvfb, error)) << error;
    ASSERT_TRUE(openDisplay(xvfb.display, display, error)) << error;
}

void ServerTest::TearDown()
{
    // A test that closes a client itself must also take it out of this list, or it would be closed
    // a second time here.
    for (int fd : clients)
        closeClient(fd);
    clients.clear();
    // The program stops before its X server does; otherwise Xlib would end it with an error of its
    // own. Stopping it also collects the rest of its standard error, printed next.
    stopServer(server);
    if (HasFailure() && !server.errors.empty())
        std::cerr << "movra's standard error:\n" << server.errors << "\n";
    closeDisplay(display);
    stopXvfb(xvfb);
}

bool ServerTest::start(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    std::vector<std::string> allEnv = {"DISPLAY=" + xvfb.display};
    allEnv.insert(allEnv.end(), env.begin(), env.end());
    std::string error;
    if (!startServer(args, allEnv, server, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    if (!findWindow(display, protocol::windowTitle, startTimeoutMs, window)) {
        ADD_FAILURE() << "no viewable window titled \"" << protocol::windowTitle << "\"";
        return false;
    }
    // The size is read back rather than taken from args, since an argument of 0 means the screen's
    // size and a word keeps the default.
    int width, height;
    if (!windowSize(display, window, width, height)) {
        ADD_FAILURE() << "window vanished";
        return false;
    }
    ::testing::AssertionResult first =
        waitForImage(expectedPicture({}, width, height), startTimeoutMs);
    if (!first) {
        ADD_FAILURE() << "the first frame is not black: " << first.message();
        return false;
    }
    return true;
}

bool ServerTest::startServingAfresh(int round)
{
    std::string error;
    if (!startServer({}, {"DISPLAY=" + xvfb.display}, server, error)) {
        ADD_FAILURE() << "round " << round << ": " << error;
        return false;
    }
    if (!findWindow(display, protocol::windowTitle, startTimeoutMs, window)) {
        ADD_FAILURE() << "round " << round << ": no viewable window";
        return false;
    }
    // This client stays out of clients because it is closed right here. Waiting for both its
    // reports also consumes them, so a test that reads on sees just what follows.
    const int fd = connectClient(lineTimeoutMs);
    const bool served = fd >= 0 && waitForLine(server, establishedLine, lineTimeoutMs);
    closeClient(fd);
    if (!served || !waitForLine(server, closedLine, lineTimeoutMs)) {
        ADD_FAILURE() << "round " << round << ": a client was not served";
        return false;
    }
    return true;
}

int ServerTest::connect(std::vector<std::string> *before)
{
    int fd = connectClient(lineTimeoutMs);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to 127.0.0.1:" << protocol::port;
        return -1;
    }
    // Listed before the wait, so teardown closes it even when the report never comes.
    clients.push_back(fd);
    if (!waitForLine(server, protocol::established, lineTimeoutMs, before)) {
        ADD_FAILURE() << "no \"" << protocol::established << "\" report";
        return -1;
    }
    return fd;
}

int ServerTest::connectAndRun(const std::string &commands)
{
    int fd = connect();
    if (fd < 0)
        return -1;
    if (!sendAll(fd, commands) || !syncServer(server, fd, lineTimeoutMs)) {
        ADD_FAILURE() << "the program did not carry out the commands";
        return -1;
    }
    return fd;
}

::testing::AssertionResult ServerTest::waitForImage(const Image &want, int timeoutMs)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    std::string description = "window unreadable";
    for (;;) {
        Image got;
        // A failed read leaves the description of the last comparison in place.
        if (readWindow(display, window, got) && compareImages(got, want, description) == 0)
            return ::testing::AssertionSuccess();
        // Checked after the comparison, so even a timeout of 0 looks at the window once.
        if (msLeft(deadline) == 0)
            return ::testing::AssertionFailure() << description;
        sleepMs(pollStepMs * 2);
    }
}

::testing::AssertionResult ServerTest::keepsImage(const Image &want, int forMs)
{
    Clock::time_point deadline = deadlineAfter(forMs);
    std::string description;
    do {
        Image got;
        if (!readWindow(display, window, got))
            return ::testing::AssertionFailure() << "window unreadable";
        if (compareImages(got, want, description) != 0)
            return ::testing::AssertionFailure() << description;
        // Looks are spaced out, so a change that comes and goes between two of them is missed.
        sleepMs(pollStepMs * 5);
    } while (msLeft(deadline) > 0);
    return ::testing::AssertionSuccess();
}

// The X server queues the expose before it answers the cover's removal, and
// the program drains its events before it reads the next command: the
// second sync follows the expose's present.
bool ServerTest::expose(int fd)
{
    return coverAndUncover(display, window) && syncServer(server, fd, lineTimeoutMs) &&
           syncServer(server, fd, lineTimeoutMs);
}

long wakeUpsOver(pid_t pid, int countMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = mainThreadWaits(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(countMs));
    const long after = mainThreadWaits(pid);
    // Counts of 40 before and 43 after give 3; a failed reading on either side gives -1.
    return before < 0 || after < 0 ? -1 : after - before;
}
