// The profile by owner: perf records the server over the stream, from its
// accept to its report of the closed connection, quiet and busy; each
// sample's owner comes from its top frame and, in the kernel, from the calls
// under it; the shares are of the samples' periods, and the ns a pixel
// command are each share of the CPU time all the server's threads had over
// the stream (their schedstat).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "stream.h"

namespace {

const int perfFrequency = 4000;    // samples a second of a thread's CPU time
const int perfTimeoutMs = 30000;   // for perf to answer on its control fifo, and to end
const int topSymbols = 3;          // the largest places of each owner, shown beside it
const double llvmpipeTargetNs = 3; // llvmpipe's generated code, at most, a pixel command
// The starts of the names of the plain commands' path: the reader of a
// batch, the loop that draws it, and the pixel's pending write, each build
// of each; in a tree whose loop inlines them all, its name alone.
const char *const readerPath[] = {"readPlainBatch", "runPlainCommands", "drawPixel"};
const char perfFields[] = "comm,tid,period,ip,sym,dso";

enum Owner {
    reader,
    serverRest,
    generatedCode,
    mesa,
    kernelReceive,
    kernelInterrupts,
    kernelRest,
    vdsoClock,
    libraries,
    ownerCount
};
const char *const ownerNames[ownerCount] = {
    "movra: the plain commands' path (readPlainBatch*, runPlainCommands*, drawPixel*)",
    "movra: the rest (the turn, the canvas)",
    "llvmpipe: its generated code",
    "Mesa: the rest (swrast_dri.so, GLX, LLVM)",
    "kernel: receiving (recv, and the TCP work it brings)",
    "kernel: interrupts and softirqs",
    "kernel: the rest (polls, waits, the X socket, scheduling)",
    "libraries: the clock (vDSO)",
    "libraries: the rest (C, C++, X11, XCB, SDL, SDL_net)"};

// A command's output, standard error with it; false unless it ended with
// status 0.
bool commandOutput(const std::string &command, std::string &output)
{
    output.clear();
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    return pclose(pipe) == 0;
}

// How perf samples here: by the processor's cycle counter where
// `perf stat -e instructions true` counts, else by the kernel's CPU clock;
// with the kernel's frames where this user may see them. An empty event,
// and why, where perf cannot record at all.
struct PerfSetUp {
    std::string event, why;
    bool kernel = true;
};

PerfSetUp choosePerf(const std::string &dir)
{
    PerfSetUp p;
    std::string out;
    if (!commandOutput("perf --version", out)) {
        p.why = "no perf here (Debian's linux-perf has it)";
        return p;
    }
    const bool counts = commandOutput("perf stat -x, -e instructions true", out) &&
                        out.find("<not supported>") == std::string::npos &&
                        out.find("<not counted>") == std::string::npos;
    const std::string event = counts ? "cycles" : "cpu-clock";
    const std::string trial = "perf record -q -o " + dir + "/trial.perf -e ";
    if (commandOutput(trial + event + " true", out)) {
        p.event = event;
    } else if (commandOutput(trial + event + ":u true", out)) {
        p.event = event + ":u";
        p.kernel = false;
    } else {
        p.why = "perf cannot record here: " + out.substr(0, out.find('\n'));
    }
    unlink((dir + "/trial.perf").c_str());
    return p;
}

// Writes a command to perf's control fifo and waits for its ack.
bool perfCommand(int control, int ack, const char *command)
{
    const std::string line = std::string(command) + "\n";
    if (write(control, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return false;
    pollfd p = {ack, POLLIN, 0};
    char reply[16] = {};
    return poll(&p, 1, perfTimeoutMs) == 1 && read(ack, reply, sizeof reply - 1) > 0 &&
           strncmp(reply, "ack", 3) == 0;
}

struct Frame {
    std::string symbol, file; // file: the object's base name, or perf's [kernel.kallsyms] and such
};

bool inKernel(const Frame &f) { return f.file.rfind("[kernel", 0) == 0; }

bool startsWithAny(const std::string &s, std::initializer_list<const char *> prefixes)
{
    for (const char *p : prefixes)
        if (s.rfind(p, 0) == 0)
            return true;
    return false;
}

Owner ownerOf(const std::vector<Frame> &frames, const std::string &serverFile)
{
    const Frame &top = frames[0];
    if (inKernel(top)) {
        // The client's bytes come through recv (recvfrom); the X
        // connection's replies through recvmsg on a Unix socket.
        for (const Frame &f : frames)
            if (inKernel(f) && (f.symbol.find("recvfrom") != std::string::npos ||
                                f.symbol.rfind("tcp_recvmsg", 0) == 0))
                return kernelReceive;
        for (const Frame &f : frames)
            if (inKernel(f) && startsWithAny(f.symbol, {"asm_sysvec", "asm_common_interrupt",
                                                        "sysvec_", "common_interrupt", "irq_exit",
                                                        "__irq_exit", "__do_softirq", "do_softirq",
                                                        "handle_softirqs", "net_rx_action"}))
                return kernelInterrupts;
        return kernelRest;
    }
    // Code in no file, which perf names after the map file a JIT may write:
    // what LLVM generated for llvmpipe.
    if (top.file == "[unknown]" || top.file.rfind("[anon", 0) == 0 || top.file == "//anon" ||
        (top.file.rfind("perf-", 0) == 0 && top.file.find(".map") != std::string::npos))
        return generatedCode;
    if (top.file == serverFile) {
        for (const char *start : readerPath)
            if (top.symbol.rfind(start, 0) == 0)
                return reader;
        return serverRest;
    }
    if (top.file == "[vdso]")
        return vdsoClock;
    if (startsWithAny(top.file, {"libGL", "libglapi", "libgallium", "libLLVM", "libdrm"}) ||
        top.file.find("_dri.so") != std::string::npos)
        return mesa;
    return libraries;
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The samples' periods by owner, and by place within each.
struct Profile {
    std::array<double, ownerCount> period{};
    std::array<std::map<std::string, double>, ownerCount> places;
    double total = 0, cpuNs = 0;
    long samples = 0, pixelCommands = 0;
};

void addSample(Profile &profile, const std::string &comm, double period,
               const std::vector<Frame> &frames, const std::string &serverFile)
{
    if (frames.empty())
        return;
    const Owner owner = ownerOf(frames, serverFile);
    const std::string place =
        owner == generatedCode
            ? (comm.rfind("llvmpipe", 0) == 0 ? "in llvmpipe's threads" : "in thread " + comm)
        : frames[0].symbol == "[unknown]" ? frames[0].file
                                          : frames[0].symbol;
    profile.period[owner] += period;
    profile.places[owner][place] += period;
    profile.total += period;
    ++profile.samples;
}

// Reads perf script's samples: a line "COMM TID PERIOD", then a line
// "ADDRESS SYMBOL (FILE)" a frame, the top first, then an empty line.
void readSamples(const std::string &data, const std::string &serverFile, Profile &profile)
{
    const std::string command = "perf script -F " + std::string(perfFields) + " -i " + data;
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        benchFail("cannot run " + command);
    std::string comm;
    double period = 0;
    std::vector<Frame> frames;
    char buffer[8192];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] != '\t') {
            addSample(profile, comm, period, frames, serverFile);
            frames.clear();
            // The name may hold spaces; the thread and the period are the
            // last two words.
            const size_t p = line.rfind(' ');
            const size_t tidEnd = p == std::string::npos ? p : line.find_last_not_of(' ', p);
            const size_t t = tidEnd == std::string::npos ? tidEnd : line.rfind(' ', tidEnd);
            if (t == std::string::npos)
                continue;
            period = atof(line.c_str() + p + 1);
            comm = line.substr(0, t);
            comm.erase(comm.find_last_not_of(' ') + 1);
            continue;
        }
        const size_t start = line.find_first_not_of(" \t"), space = line.find(' ', start);
        const size_t open = line.rfind(" (");
        if (space == std::string::npos || open == std::string::npos || open < space)
            continue;
        Frame f;
        f.symbol = line.substr(space + 1, open - space - 1);
        f.symbol.erase(0, f.symbol.find_first_not_of(' '));
        f.file = baseName(line.substr(open + 2, line.size() - open - 3));
        frames.push_back(f);
    }
    addSample(profile, comm, period, frames, serverFile);
    pclose(pipe);
}

void printProfile(const std::string &title, const Profile &p, const PerfSetUp &perf)
{
    // By the CPU clock a sample's period is the CPU time it stands for, so
    // the samples give the time themselves (the user's alone where the
    // kernel is not sampled); by the cycle counter the shares divide the CPU
    // time the kernel counted.
    const bool clock = perf.event.rfind("cpu-clock", 0) == 0;
    const double nsPerCommand = (clock ? p.total : p.cpuNs) / static_cast<double>(p.pixelCommands);
    printf("\n%s: %ld pixel commands; the server's CPU over the stream %.3f s in all its "
           "threads;\n%ld samples",
           title.c_str(), p.pixelCommands, p.cpuNs / 1e9, p.samples);
    if (clock)
        printf(" of %.3f s of CPU", p.total / 1e9);
    printf(", %.2f ns a pixel command%s", nsPerCommand,
           perf.kernel || clock ? "" : " (the user's shares of all the CPU time)");
    printf("\n  %-68s %7s %8s  %s\n", "owner", "share", "ns/cmd", "largest places");
    for (int o = 0; o < ownerCount; ++o) {
        const double share = p.total > 0 ? p.period[o] / p.total : 0;
        std::vector<std::pair<double, std::string>> places;
        for (const auto &place : p.places[o])
            places.push_back({place.second, place.first});
        std::sort(places.rbegin(), places.rend());
        std::string largest;
        for (size_t i = 0; i < places.size() && i < static_cast<size_t>(topSymbols); ++i) {
            char text[32];
            snprintf(text, sizeof text, " %.1f %%", 100 * places[i].first / p.total);
            largest += (i ? ", " : "") + places[i].second.substr(0, 48) + text;
        }
        printf("  %-68s %5.1f %% %8.2f  %s\n", ownerNames[o], 100 * share, share * nsPerCommand,
               largest.c_str());
    }
    const double llvmpipe = p.total > 0 ? p.period[generatedCode] / p.total * nsPerCommand : 0;
    printf("  target: llvmpipe's generated code at most %.0f ns a pixel command: %.2f ns, %s\n",
           llvmpipeTargetNs, llvmpipe, verdict(llvmpipe <= llvmpipeTargetNs));
}

} // namespace

int profileStream(const std::vector<Program> &programs, const Stream &stream, const Cores &cores,
                  int runs, _XDisplay *display)
{
    char made[] = "/tmp/movra-profile-XXXXXX";
    if (!mkdtemp(made))
        benchFail(errnoText("mkdtemp"));
    const std::string dir = made;
    const PerfSetUp perf = choosePerf(dir);
    if (perf.event.empty()) {
        printf("profile: skipped: %s\n", perf.why.c_str());
        rmdir(made);
        return 0;
    }
    const std::string control = dir + "/control", ack = dir + "/ack", data = dir + "/stream.perf";
    if (mkfifo(control.c_str(), 0600) != 0 || mkfifo(ack.c_str(), 0600) != 0)
        benchFail(errnoText("mkfifo"));
    const std::string frequency = std::to_string(perfFrequency);
    printf("The profile by owner of the server over the stream of %d frames, %d run%s each:\n"
           "  perf record -q -g -e %s -F %s -D -1 --control fifo:CONTROL,ACK -p SERVER -o FILE\n"
           "enabled once the server has accepted, disabled once it has reported the closed\n"
           "connection; then\n"
           "  perf script -F %s -i FILE\n"
           "A sample's owner is its top frame's; in the kernel, a receive or an interrupt under\n"
           "it. Busy: a spinning loop on each of the server's cores (%s).%s\n",
           stream.frames, runs, runs == 1 ? "" : "s", perf.event.c_str(), frequency.c_str(),
           perfFields, coreList(cores.server).c_str(),
           perf.kernel ? "" : " The kernel is not sampled here (perf_event_paranoid).");
    bool picturesOk = true;
    for (const Program &program : programs)
        for (int load = 0; load < 2; ++load) {
            Profile profile;
            for (int run = 0; run < runs; ++run) {
                Server perfProcess;
                int controlFd = -1, ackFd = -1;
                RunSetUp setUp;
                setUp.busy = load == 1;
                setUp.started = [&](pid_t pid) {
                    perfProcess = startBenchProgram({"perf", "record", "-q", "-g", "-e", perf.event,
                                                     "-F", frequency, "-D", "-1", "--control",
                                                     "fifo:" + control + "," + ack, "-p",
                                                     std::to_string(pid), "-o", data},
                                                    {});
                    // Read and write, so that neither open waits for perf.
                    controlFd = open(control.c_str(), O_RDWR);
                    ackFd = open(ack.c_str(), O_RDWR);
                    if (!perfCommand(controlFd, ackFd, "enable")) {
                        stopServer(perfProcess);
                        benchFail("perf did not start recording: " + perfProcess.errors);
                    }
                };
                setUp.ended = [&](pid_t) {
                    if (!perfCommand(controlFd, ackFd, "disable")) {
                        stopServer(perfProcess);
                        benchFail("perf did not stop recording: " + perfProcess.errors);
                    }
                    kill(perfProcess.pid, SIGINT);
                    int status = -1;
                    if (!waitForExit(perfProcess, perfTimeoutMs, status)) {
                        stopServer(perfProcess);
                        benchFail("perf did not end: " + perfProcess.errors);
                    }
                    stopServer(perfProcess);
                    close(controlFd);
                    close(ackFd);
                };
                Server server;
                const ServerRun r = runServer(program, stream, cores, setUp, display, server);
                stopServer(server);
                if (r.wrongPixels) {
                    fprintf(stderr, "%s: %zu pixels wrong\n", program.name.c_str(), r.wrongPixels);
                    picturesOk = false;
                }
                profile.cpuNs += r.cpuNs;
                profile.pixelCommands += stream.pixelCommands;
                readSamples(data, baseName(program.path), profile);
                unlink(data.c_str());
            }
            printProfile(program.name + (load ? ", busy" : ", quiet"), profile, perf);
        }
    unlink(control.c_str());
    unlink(ack.c_str());
    rmdir(made);
    printf("\nevery run of a server showed the expected picture, pixel for pixel: %s\n",
           picturesOk ? "yes" : "NO");
    return picturesOk ? 0 : 1;
}
