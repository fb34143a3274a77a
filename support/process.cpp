/*
 * Starts programs with their output on pipes, follows them until they exit, and reads figures
 * about running processes from /proc. A Server record carries the state: pumpOutput moves bytes
 * from the pipes into pending and errors, and the line functions cut lines from pending. Waiting
 * functions turn their timeout into a deadline once, so nested waits share one limit. waitForExit
 * and stopServer both record the exit in the Server, because a child can be reaped only once.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "net.h"
#include "protocol.h"
#include "rules_model.h"
#include "wait.h"

#ifndef MOVRA_LSAN_SUPPRESSIONS
#error "MOVRA_LSAN_SUPPRESSIONS must name the leak suppressions file"
#endif
#ifndef MOVRA_LSAN_CLIENT_SUPPRESSIONS
#error                                                                                             \
    "MOVRA_LSAN_CLIENT_SUPPRESSIONS must name the leak suppressions file for a client held at exit"
#endif

using namespace support;

namespace {

const int pipeDrainTimeoutMs = 3000; // what a killed program left on its pipes

} // namespace

std::string errnoText(const char *what) { return std::string(what) + ": " + strerror(errno); }

// Gives fd exactly the number `target` in a forked child, without close-on-exec.
void placeFd(int fd, int target)
{
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the descriptor
    // would be gone after exec. A real dup2 copy starts with the flag clear.
    if (fd == target)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, target);
}

// The child of a fork: dies with its parent, so nothing is left running.
void becomeChild()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // An ignored signal stays ignored across exec, so the default is restored for the program.
    signal(SIGPIPE, SIG_DFL);
}

// Input and output go to /dev/null; standard error goes to the descriptor errors, or to /dev/null
// too when that is negative.
void becomeQuietChild(int errors)
{
    becomeChild();
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(errors >= 0 ? errors : devNull, 2);
}

// The pointers lead into the caller's strings, which must outlive the result and stay unchanged
// while it is used. The closing null is what exec needs to find the end.
std::vector<char *> cStrings(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (std::string &s : strings)
        out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

std::string leakOptions(bool clientAtExit)
{
    return std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") +
           (clientAtExit ? MOVRA_LSAN_CLIENT_SUPPRESSIONS : MOVRA_LSAN_SUPPRESSIONS);
}

namespace {

// "NAME=value" replaces the variable, "NAME=" sets it to empty and a bare "NAME" removes it. The
// comparison includes the equals sign, so a change to A leaves AB=0 alone.
void applyChange(std::vector<std::string> &env, const std::string &change)
{
    std::string name = change.substr(0, change.find('='));
    for (size_t i = 0; i < env.size(); ++i) {
        if (env[i].compare(0, name.size() + 1, name + "=") == 0) {
            env.erase(env.begin() + static_cast<long>(i));
            break;
        }
    }
    if (change.find('=') != std::string::npos)
        env.push_back(change);
}

} // namespace

// Works on a copy, so this process keeps its own environment. Changes apply in order: the last one
// for a name wins.
std::vector<std::string> environmentWith(const std::vector<std::string> &changes)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    for (const std::string &change : changes)
        applyChange(env, change);
    return env;
}

namespace {

std::vector<std::string> childEnvironment(const std::vector<std::string> &changes)
{
    // Platform libraries leak at exit under LeakSanitizer; the program's
    // own leaks are still reported. Halting on the first sanitizer report
    // makes every report change the exit status the tests check. A test may
    // preload a stand-in driver (LD_PRELOAD) ahead of the sanitizer runtime:
    // the stand-in is not instrumented and allocates nothing, so the order
    // does not matter.
    std::vector<std::string> env =
        environmentWith({leakOptions(false),
                         "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:verify_asan_link_order=0",
                         "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"});
    // The caller's changes come after the defaults and replace a whole variable, not single
    // options: a test that gives ASAN_OPTIONS loses detect_leaks=1 unless it repeats it.
    for (const std::string &change : changes)
        applyChange(env, change);
#ifdef MOVRA_KEEP_LOADED_LIBRARY
    // First, ahead of any stand-in a test preloads, which leaves dlclose
    // alone; ahead of the sanitizer runtime too, which the runtime accepts
    // only when told not to check, whatever options a test gives.
    const std::string preloadName = "LD_PRELOAD=", asanName = "ASAN_OPTIONS=";
    // With library K and LD_PRELOAD=D already in env, the result is LD_PRELOAD=K:D. An empty
    // LD_PRELOAD is passed over, which avoids a trailing colon.
    std::string preload = preloadName + MOVRA_KEEP_LOADED_LIBRARY, asan = asanName;
    for (const std::string &e : env) {
        if (e.compare(0, preloadName.size(), preloadName) == 0 && e.size() > preloadName.size())
            preload += ":" + e.substr(preloadName.size());
        if (e.compare(0, asanName.size(), asanName) == 0)
            asan = e;
    }
    applyChange(env, preload);
    // Added only when the option is absent, so a value the test chose stands. The colon is left
    // out when there are no options before it.
    if (asan.find("verify_asan_link_order=") == std::string::npos)
        applyChange(env,
                    asan + (asan.size() > asanName.size() ? ":" : "") + "verify_asan_link_order=0");
#endif
    return env;
}

// Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL, signal 9, gives 137.
int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Appends what one read of the pipe fd takes to `into`, where poll found it
// ready. At its end, closes it, sets fd to -1 and returns true.
bool drain(int &fd, short revents, std::string &into)
{
    // A hang-up counts as ready because poll may report it without POLLIN, and only a read then
    // shows the end of the pipe.
    if (fd < 0 || !(revents & (POLLIN | POLLHUP | POLLERR)))
        return false;
    char chunk[4096];
    // Just one read for each poll: the pipe is blocking, so a second read could wait past the
    // caller's deadline.
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
        into.append(chunk, static_cast<size_t>(n));
        return false;
    }
    if (n < 0 && errno == EINTR)
        return false;
    close(fd);
    fd = -1;
    return true;
}

// Reads what is available on the program's pipes, waiting at most timeoutMs
// for something to arrive. Standard error is only collected.
void pumpOutput(Server &server, int timeoutMs)
{
    // poll skips negative descriptors, so a pipe that drain has closed needs no special case.
    pollfd fds[2] = {{server.out, POLLIN, 0}, {server.err, POLLIN, 0}};
    // A timeout and an interrupted poll look the same here; callers loop and check their own
    // deadline.
    if (poll(fds, 2, timeoutMs) <= 0)
        return;
    if (drain(server.out, fds[0].revents, server.pending))
        server.outClosed = true;
    drain(server.err, fds[1].revents, server.errors);
}

// Bytes after the line feed wait for the next call: "a\nbc" yields "a" and leaves "bc", which is
// no line until its own line feed arrives.
bool takeLine(Server &server, std::string &line)
{
    size_t end = server.pending.find('\n');
    if (end == std::string::npos)
        return false;
    line = server.pending.substr(0, end);
    server.pending.erase(0, end + 1);
    return true;
}
} // namespace

bool startProgram(const std::string &path, const std::vector<std::string> &args,
                  const std::vector<std::string> &env, Server &server, std::string &error)
{
    return startProgramWithInput(path, args, env, "/dev/null", server, error);
}

// True means only that the fork succeeded. A program that cannot be executed shows up later as
// exit status 127. On failure server is left untouched.
bool startProgramWithInput(const std::string &path, const std::vector<std::string> &args,
                           const std::vector<std::string> &env, const std::string &inputPath,
                           Server &server, std::string &error)
{
    // Opened before the fork, so that a missing file can be reported through error.
    const int input = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        error = errnoText(inputPath.c_str());
        return false;
    }
    int outFds[2], errFds[2];
    // Close-on-exec keeps the write ends out of other programs started from here; one that held a
    // copy would keep the pipe from reaching its end.
    if (pipe2(outFds, O_CLOEXEC) != 0) {
        error = errnoText("pipe");
        close(input);
        return false;
    }
    if (pipe2(errFds, O_CLOEXEC) != 0) {
        error = errnoText("pipe");
        close(input);
        close(outFds[0]);
        close(outFds[1]);
        return false;
    }
    // Arguments and environment are built before the fork, so the child need not allocate: if
    // another thread held the heap's lock at the fork, allocating there could hang.
    std::vector<std::string> argStrings = {path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv = cStrings(argStrings);
    std::vector<std::string> envStrings = childEnvironment(env);
    std::vector<char *> envp = cStrings(envStrings);
    pid_t pid = fork();
    if (pid < 0) {
        error = errnoText("fork");
        for (int fd : {input, outFds[0], outFds[1], errFds[0], errFds[1]})
            close(fd);
        return false;
    }
    if (pid == 0) {
        becomeChild();
        placeFd(input, 0);
        dup2(outFds[1], 1);
        dup2(errFds[1], 2);
        execvpe(argv[0], argv.data(), envp.data());
        // _exit, unlike exit, does not run the exit handlers or flush the stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // The parent must give up its write ends, or its own copies would keep end of file from ever
    // being seen.
    close(input);
    close(outFds[1]);
    close(errFds[1]);
    server = Server();
    server.pid = pid;
    server.out = outFds[0];
    server.err = errFds[0];
    return true;
}

// Looks at buffered text first, so lines already received are still returned after the pipe has
// closed or the time is up. False leaves an unfinished line in pending.
bool readLine(Server &server, int timeoutMs, std::string &line)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    for (;;) {
        if (takeLine(server, line))
            return true;
        if (server.outClosed || msLeft(deadline) == 0)
            return false;
        pumpOutput(server, msLeft(deadline));
    }
}

// Lines that do not match are consumed: they go to before if it is given and are lost otherwise.
// The matching line itself is not added.
bool waitForLine(Server &server, const std::string &expected, int timeoutMs,
                 std::vector<std::string> *before)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    std::string line;
    while (readLine(server, msLeft(deadline), line)) {
        if (line == expected)
            return true;
        if (before)
            before->push_back(line);
    }
    return false;
}

// True only if standard output reached its end in time. After a timeout lines still holds what
// came, and an unfinished line stays in pending.
bool readAllLines(Server &server, int timeoutMs, std::vector<std::string> &lines)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    std::string line;
    while (readLine(server, msLeft(deadline), line))
        lines.push_back(line);
    if (!server.pending.empty() && server.outClosed) {
        lines.push_back(server.pending); // a last line without its line feed
        server.pending.clear();
    }
    return server.outClosed;
}

// Sends a command the server does not know and waits for the report that quotes it. The number
// rises with each call, so a late report for sync-4 cannot satisfy the wait for sync-5.
bool syncServer(Server &server, int fd, int timeoutMs, std::vector<std::string> *before)
{
    std::string token = "sync-" + std::to_string(++server.syncs);
    if (!sendAll(fd, token + "\n"))
        return false;
    return waitForLine(server, quotedReportLine(protocol::unknownCommand, token), timeoutMs,
                       before);
}

// Collected error text is not consumed, so text that arrived before the call matches at once.
// Standard output read meanwhile stays in pending for readLine.
bool waitForErrors(Server &server, const std::string &text, int timeoutMs)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    while (server.errors.find(text) == std::string::npos) {
        if (server.err < 0 || msLeft(deadline) == 0)
            return false;
        pumpOutput(server, msLeft(deadline));
    }
    return true;
}

// Once the exit is recorded, later calls return the stored status without waiting. With drain set,
// the pipes are emptied during the wait; otherwise a program that fills one blocks in its write
// and cannot exit. status is set only when the result is true.
bool waitForExit(Server &server, int timeoutMs, int &status, bool drain)
{
    if (server.pid <= 0)
        return false;
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    while (!server.exited) {
        int waitStatus;
        pid_t done = waitpid(server.pid, &waitStatus, WNOHANG);
        if (done == server.pid) {
            server.exited = true;
            server.status = statusOf(waitStatus);
            break;
        }
        // A negative result means there is no such child to wait for, so more waiting would not
        // help.
        if (done < 0 || msLeft(deadline) == 0)
            return false;
        if (drain && (server.out >= 0 || server.err >= 0))
            pumpOutput(server, pollStepMs);
        else
            sleepMs(pollStepMs);
    }
    status = server.status;
    return true;
}

void stopServer(Server &server)
{
    // A program already reaped is not signalled, as the kernel may have given its pid to another
    // process.
    if (server.pid > 0 && !server.exited) {
        kill(server.pid, SIGKILL);
        int waitStatus;
        if (waitpid(server.pid, &waitStatus, 0) == server.pid) {
            server.exited = true;
            server.status = statusOf(waitStatus);
        }
    }
    // Collect what is left of standard error for the failure report; the
    // pipes end with the program, so this takes no time.
    Clock::time_point deadline = deadlineAfter(pipeDrainTimeoutMs);
    // The deadline matters when a process started by the program still holds a write end, which
    // keeps the pipe open after the program is dead.
    while ((server.out >= 0 || server.err >= 0) && msLeft(deadline) > 0)
        pumpOutput(server, msLeft(deadline));
    // With both descriptors at -1 and the exit recorded, a second call has nothing left to do.
    for (int *fd : {&server.out, &server.err}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// The colon must follow name directly, so a longer field name with the same beginning does not
// match. For VmRSS, "VmRSS:  1234 kB" gives 1234, as stol skips the blanks and stops at the unit.
// -1 when the process is gone or has no such line.
long statusKb(pid_t pid, const char *name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const size_t n = strlen(name);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':')
            return std::stol(line.substr(n + 1));
    return -1;
}

long residentKB(pid_t pid) { return statusKb(pid, "VmRSS"); }

// This field is a plain count, not kilobytes: how often the main thread gave up the processor to
// wait. Other threads are not included.
long mainThreadWaits(pid_t pid) { return statusKb(pid, "voluntary_ctxt_switches"); }

double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields 14 and 15, in clock ticks; the command's name, field 2, is in
    // parentheses and may hold spaces.
    const size_t end = text.rfind(')');
    // The search runs from the end because the name may itself contain a closing parenthesis. The
    // eleven starred conversions skip fields 3 to 13.
    unsigned long user = 0, system = 0;
    if (end == std::string::npos ||
        sscanf(text.c_str() + end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
               &user, &system) != 2)
        return -1;
    // At 100 ticks a second, 150 user and 50 system ticks give 2.0 seconds.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int openDescriptors(pid_t pid)
{
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
        return -1;
    int count = 0;
    // Skips "." and "..". For the calling process itself the count includes the descriptor opendir
    // holds.
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count;
}

// The kernel keeps at most 15 characters of a thread's name, so a longer suffix never matches.
bool hasThreadNamed(pid_t pid, const std::string &suffix)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *task = readdir(dir)) {
        // A thread may end between the listing and this open; getline then fails and the entry is
        // passed over.
        std::ifstream comm(tasks + task->d_name + "/comm");
        std::string name;
        if (task->d_name[0] != '.' && std::getline(comm, name) && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), std::string::npos, suffix) == 0)
            found = true;
    }
    closedir(dir);
    return found;
}
