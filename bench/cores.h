// Where the stream benchmark runs what, from the cores this process may run
// on (what taskset gives it): the server and its renderer on the first two,
// the sender, the X server and the benchmark itself on the others. With
// fewer than three, the others are the server's too. And busy loops, one
// spinning process on each of the server's cores, for a busy machine.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The server's cores, at most.
const size_t serverCoreCount = 2;

struct Cores {
    std::vector<int> server; // the server's and its renderer's
    std::vector<int> rest;   // the sender's, the X server's and the benchmark's
    bool shared() const { return rest == server; }
};

// Chooses the cores from this process's affinity; a failure ends the program.
Cores chooseCores();

// "8,9", as taskset -c takes a list.
std::string coreList(const std::vector<int> &cores);

// Pins the calling thread to the cores; false when the kernel refuses.
bool pinThread(const std::vector<int> &cores);

// One spinning process on each core, each pinned to its core at nice 0; each
// ends with this process at the latest.
struct BusyLoops {
    std::vector<pid_t> pids;
};
BusyLoops startBusyLoops(const std::vector<int> &cores);
void stopBusyLoops(BusyLoops &loops);
