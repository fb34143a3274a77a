// Programs started with their standard output and error on pipes, and what
// the kernel says of a running process. Every function returns true on
// success; on failure `error` (where there is one) says what went wrong.
// Times are in milliseconds.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A started program. The name is the server's, which most of them are.
struct Server {
    pid_t pid = -1;
    int out = -1;        // the program's standard output
    int err = -1;        // its standard error, collected into `errors`
    std::string pending; // output read but not yet returned as a line
    std::string errors;  // everything it wrote to standard error
    bool outClosed = false;
    bool exited = false;
    int status = -1; // exit status, or 128 + signal, once exited
    int syncs = 0;   // sync tokens used so far
};

// Starts the program at `path` (looked up on PATH when it has no slash) with
// `args`. `env` entries are "NAME=value" to set or "NAME" to unset, applied
// over this process's environment; sanitizer options for a sanitizer build
// of the program are added unless given. In a sanitizer build of the
// library, every library the program opens also stays loaded to its end
// (keep_loaded.cpp, preloaded ahead of any LD_PRELOAD in env), so that leak
// reports name them. Standard input is /dev/null.
bool startProgram(const std::string &path, const std::vector<std::string> &args,
                  const std::vector<std::string> &env, Server &server, std::string &error);

// As startProgram, with standard input read from the file at `inputPath`.
bool startProgramWithInput(const std::string &path, const std::vector<std::string> &args,
                           const std::vector<std::string> &env, const std::string &inputPath,
                           Server &server, std::string &error);

// The LeakSanitizer environment entry for a sanitizer build of the program:
// platform libraries' leaks suppressed. With clientAtExit, also SDL_net's
// records of a client still connected when the program ends, which it
// leaves to the end of the process. startServer uses leakOptions(false)
// unless env sets LSAN_OPTIONS.
std::string leakOptions(bool clientAtExit);

// Next report line, without its line feed. False on timeout or when the
// program's output has ended (then server.outClosed is set).
bool readLine(Server &server, int timeoutMs, std::string &line);

// Reads lines until one equals `expected`; the lines before it go to
// `before` when given.
bool waitForLine(Server &server, const std::string &expected, int timeoutMs,
                 std::vector<std::string> *before = nullptr);

// Every line until the output ends.
bool readAllLines(Server &server, int timeoutMs, std::vector<std::string> &lines);

// Sends the server's client on fd an unknown command "sync-N" and waits for
// its "Ignoring Unknown Command" report. Commands are carried out in order,
// so every command sent before it has been carried out. Lines reported before
// it go to `before`. The client's last command must be complete (terminated).
bool syncServer(Server &server, int fd, int timeoutMs, std::vector<std::string> *before = nullptr);

// Waits until what the program wrote to standard error holds `text`. False
// on timeout, or when its standard error has ended without it.
bool waitForErrors(Server &server, const std::string &text, int timeoutMs);

// Waits for the program to end; status is its exit status or 128 + signal.
// Its output is read meanwhile, so that it never blocks writing, unless
// drain is false, which leaves a pipe it has filled full.
bool waitForExit(Server &server, int timeoutMs, int &status, bool drain = true);

// Kills the program if it still runs, reaps it and closes the pipes.
void stopServer(Server &server);

// The value of a "Name:  N kB" line of /proc/PID/status, or -1.
long statusKb(pid_t pid, const char *name);

// Resident memory of process pid (VmRSS), kB; -1 when it cannot be read.
long residentKB(pid_t pid);

// How many times the main thread of process pid has waited, giving up the
// CPU (voluntary_ctxt_switches): its wake-ups, give or take one. -1 when it
// cannot be read.
long mainThreadWaits(pid_t pid);

// Open descriptors of the process, from /proc/PID/fd, or -1.
int openDescriptors(pid_t pid);

// Whether a thread of the process has a name ending in suffix: Mesa's
// threaded front end names its worker gl0, after the program's name and a
// colon where that fits.
bool hasThreadNamed(pid_t pid, const std::string &suffix);

// CPU time the process has used so far, user and system, in seconds; -1
// when it cannot be read.
double cpuSeconds(pid_t pid);

// ---- for starting other children ----------------------------------------------

std::string errnoText(const char *what);

// Gives fd exactly the number `target` in a forked child, without close-on-exec.
void placeFd(int fd, int target);

// The child of a fork: dies with its parent, so nothing is left running.
void becomeChild();

// becomeChild, with standard input and output on /dev/null and standard
// error on `errors`, or /dev/null where it is -1.
void becomeQuietChild(int errors);

// This process's environment with the changes applied in order: "NAME=value"
// sets NAME, "NAME" unsets it.
std::vector<std::string> environmentWith(const std::vector<std::string> &changes);

// argv or envp for exec: pointers into strings, then null.
std::vector<char *> cStrings(std::vector<std::string> &strings);
