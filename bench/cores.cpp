/*
 * Splits the cores the calling thread may use into two lists, pins threads to such a list, and
 * runs spinning child processes on chosen cores. The split reads the caller's current affinity, so
 * it has to come before that thread is pinned, or it sees only the narrowed set.
 */
#include "cores.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "session.h"

namespace {

cpu_set_t setOf(const std::vector<int> &cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores)
        CPU_SET(core, &set);
    return set;
}

} // namespace

Cores chooseCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        benchFail(errnoText("sched_getaffinity"));
    std::vector<int> all;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &set))
            all.push_back(core);
    Cores cores;
    // Cores 4,5,6,7 give server 4,5 and rest 6,7; with only 4,5, rest starts empty and becomes a
    // copy of server, which makes shared() true.
    const size_t n = std::min(all.size(), serverCoreCount);
    cores.server.assign(all.begin(), all.begin() + static_cast<long>(n));
    cores.rest.assign(all.begin() + static_cast<long>(n), all.end());
    if (cores.rest.empty())
        cores.rest = cores.server;
    return cores;
}

std::string coreList(const std::vector<int> &cores)
{
    std::string list;
    for (int core : cores)
        list += (list.empty() ? "" : ",") + std::to_string(core);
    return list;
}

bool pinThread(const std::vector<int> &cores)
{
    const cpu_set_t set = setOf(cores);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// The kernel's parent-death signal follows the forking thread, so call this from a thread that
// outlives the loops.
BusyLoops startBusyLoops(const std::vector<int> &cores)
{
    BusyLoops loops;
    for (int core : cores) {
        // Built before the fork because the vector argument allocates memory, which the child must
        // not do.
        const cpu_set_t set = setOf({core});
        const pid_t pid = fork();
        if (pid < 0)
            benchFail(errnoText("fork"));
        if (pid == 0) {
            // Only system calls between the fork and the loop: the benchmark
            // may have threads.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            sched_setaffinity(0, sizeof set, &set);
            setpriority(PRIO_PROCESS, 0, 0);
            // The volatile counter keeps the endless loop from being optimised away; the child
            // never reaches the push_back below.
            for (volatile unsigned long spins = 0;; spins = spins + 1) {
            }
        }
        loops.pids.push_back(pid);
    }
    return loops;
}

void stopBusyLoops(BusyLoops &loops)
{
    for (pid_t pid : loops.pids) {
        kill(pid, SIGKILL);
        // Reaps the killed child, so no zombie stays behind.
        waitpid(pid, nullptr, 0);
    }
    loops.pids.clear();
}
