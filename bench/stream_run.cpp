/*
 * Builds the benchmark's stream, plays it to a server process, and times a bare receiver on the
 * same bytes as a yardstick. makeStream prepares two frame texts with their totals and the final
 * picture; runServer and timeYardstick both send them through sendStream, with one thread sending
 * while another waits for the end. The server's CPU time and thread figures come from /proc, read
 * before the first byte and again after the close, so they are differences. Values written by a
 * helper thread are read only after its join.
 */
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "net.h"
#include "protocol.h"
#include "stream.h"
#include "wait.h"
#include "workload.h"

using support::monotonicSeconds;

// frames must be at least 1, since the last frame's index selects the expected picture.
Stream makeStream(int frames)
{
    Stream s;
    s.frames = frames;
    std::vector<Op> ops[2] = {makeWorkload("frame"), {}};
    ops[1] = ops[0];
    for (Op &op : ops[1])
        if (op.kind == 'P') {
            op.r = 255 - op.r;
            op.g = 255 - op.g;
            op.b = 255 - op.b;
        }
    for (int i = 0; i < 2; ++i) {
        s.texts[i] = workloadText(ops[i]);
        // Even frames send text 0 and odd ones text 1, so 5 frames give counts of 3 and 2.
        const long count = (frames + 1 - i) / 2;
        s.bytes += s.texts[i].size() * static_cast<size_t>(count);
        s.lineEnds += countLineEnds(s.texts[i].data(), s.texts[i].size()) * count;
        // The less one leaves out the closing F, which draws no pixel.
        s.pixelCommands += static_cast<long>(ops[i].size() - 1) * count;
    }
    // The last frame sent is what stays on the window: with 5 frames, index 4 % 2 = 0.
    s.want = expectedImage(ops[(frames - 1) % 2], defaultWindow);
    return s;
}

bool sendStream(int fd, const Stream &stream)
{
    for (int i = 0; i < stream.frames; ++i)
        if (!sendAll(fd, stream.texts[i % 2]))
            return false;
    return true;
}

// The server's threads so far, those of one name summed, from the kernel's
// status and schedstat of each.
static std::vector<ThreadUse> threadsOf(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<ThreadUse> threads;
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return threads;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + entry->d_name;
        ThreadUse t;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, 5, "Name:") == 0)
                t.name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0)
                t.wakes = atol(line.c_str() + 24);
            else if (line.compare(0, 18, "Cpus_allowed_list:") == 0)
                t.cores = line.substr(line.find_first_not_of(" \t", 18));
        }
        // The first thread's id equals the process id; it is renamed so that it isn't listed under
        // the program's own name.
        if (std::to_string(pid) == entry->d_name)
            t.name = "main";
        // The first number in schedstat is the time spent on a CPU, in nanoseconds.
        std::ifstream(task + "/schedstat") >> t.cpuNs;
        bool merged = false;
        // Threads sharing a name add up into the first one found, whose core list stands for them
        // all.
        for (ThreadUse &same : threads)
            if (same.name == t.name) {
                same.wakes += t.wakes;
                same.cpuNs += t.cpuNs;
                merged = true;
            }
        if (!merged)
            threads.push_back(t);
    }
    closedir(dir);
    return threads;
}

// What each thread did between the two looks: after, less before.
static std::vector<ThreadUse> threadsBetween(const std::vector<ThreadUse> &before,
                                             std::vector<ThreadUse> after)
{
    // A thread name that is new since the first look keeps its full figures; one that is gone by
    // the second look is not listed.
    for (ThreadUse &t : after)
        for (const ThreadUse &b : before)
            if (b.name == t.name) {
                t.wakes -= b.wakes;
                t.cpuNs -= b.cpuNs;
            }
    return after;
}

ServerRun runServer(const Program &program, const Stream &stream, const Cores &cores,
                    const RunSetUp &setUp, _XDisplay *display, Server &server)
{
    BusyLoops loops;
    if (setUp.busy)
        loops = startBusyLoops(cores.server);
    // taskset pins itself and becomes the server, in the same process, so
    // that everything the server starts has its cores: the renderer's
    // threads too.
    Session s = startSession({"taskset", "-c", coreList(cores.server), program.path}, setUp.env);
    if (setUp.started)
        setUp.started(s.server.pid);
    ServerRun run;
    const Schedule before = scheduleOf(s.server.pid);
    const double beforeAt = monotonicSeconds();
    const double cpuBefore = processRunningNs(s.server.pid);
    const std::vector<ThreadUse> threadsBefore = threadsOf(s.server.pid);
    double start = 0;
    // Sending has its own thread so that this one is already waiting for the close while the
    // stream is under way.
    std::thread sender([&] {
        start = monotonicSeconds();
        sendStream(s.client, stream);
        close(s.client);
    });
    const double end = awaitClosed(s.server, streamTimeoutMs);
    const Schedule after = scheduleOf(s.server.pid);
    const double afterAt = monotonicSeconds();
    // Read while the server process still exists, as its /proc entries go with it.
    run.cpuNs = processRunningNs(s.server.pid) - cpuBefore;
    run.threads = threadsBetween(threadsBefore, threadsOf(s.server.pid));
    sender.join();
    if (setUp.ended)
        setUp.ended(s.server.pid);
    stopBusyLoops(loops);
    // start is written by the sender, so it is safe to read only after the join above.
    run.seconds = end - start;
    run.offCpu = offCpuShare(before, after, afterAt - beforeAt);
    run.wrongPixels = checkWindow(display, protocol::windowTitle, stream.want);
    // The server is handed over still running; ending it is up to the caller.
    server = std::move(s.server);
    return run;
}

double timeYardstick(bool findLineEnds, const Stream &stream, const Cores &cores, bool busy)
{
    int port = 0;
    const int listener = bindLoopback(port);
    if (listener < 0 || listen(listener, 1) != 0)
        benchFail(errnoText("the yardstick's listener"));
    BusyLoops loops;
    if (busy)
        loops = startBusyLoops(cores.server);
    size_t bytes = 0;
    long lineEnds = 0;
    double end = 0;
    std::thread receiver([&] {
        pinThread(cores.server);
        const int client = accept(listener, nullptr, nullptr);
        std::vector<char> held(receiveBytes);
        ssize_t received = 0;
        while (client >= 0 && (received = recv(client, held.data(), held.size(), 0)) > 0) {
            bytes += static_cast<size_t>(received);
            // A line feed is one byte, so counting per receive misses none, wherever the stream is
            // cut.
            if (findLineEnds)
                lineEnds += countLineEnds(held.data(), static_cast<size_t>(received));
        }
        end = monotonicSeconds();
        if (client >= 0)
            close(client);
    });
    const int fd = connectClient(startTimeoutMs, port);
    // Taken after connecting, so the connection's set-up is not timed.
    const double start = monotonicSeconds();
    if (fd >= 0) {
        sendStream(fd, stream);
        close(fd);
    } else {
        // Without this the receiver would stay in accept and the join below would never return.
        shutdown(listener, SHUT_RDWR); // the receiver's accept fails
    }
    receiver.join();
    close(listener);
    stopBusyLoops(loops);
    // Also catches a failed connection or a stream cut short, as fewer bytes than expected have
    // arrived.
    if (bytes != stream.bytes || (findLineEnds && lineEnds != stream.lineEnds))
        benchFail("the yardstick saw " + std::to_string(bytes) + " bytes, " +
                  std::to_string(lineEnds) + " line ends");
    return end - start;
}

double processRunningNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return 0;
    double ns = 0;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
        double running = 0;
        // A thread that ended after being listed has no readable file and adds nothing.
        if (in >> running)
            ns += running;
    }
    closedir(dir);
    return ns;
}
