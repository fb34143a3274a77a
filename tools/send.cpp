// movra-send: streams commands from files, standard input or pictures to a
// movra server, then says on standard error how much it sent.
#include "picture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exit statuses, as movra-send(1) lists them.
constexpr int exitInput = 1;
constexpr int exitUsage = 2;
constexpr int exitResolve = 3;
constexpr int exitConnect = 4;
constexpr int exitLost = 5;

constexpr const char* defaultHost = "localhost";
constexpr const char* defaultPort = "3124";
// How long to keep trying while a server starts, and the pause between tries.
constexpr double defaultWaitSeconds = 5.0;
constexpr int retryPauseMs = 100;
// Input is read and sent in pieces of up to this many bytes, so a file of
// many short lines costs one read and one send per piece, not per line.
constexpr size_t chunkBytes = 64 * 1024;

const char usage[] =
    "Usage: movra-send [OPTION]... [FILE]...\n"
    "Send movra commands from each FILE, in order, to a movra server.\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -i, --image FILE    draw a PNG, JPEG or PPM picture, fitted to the canvas\n"
    "  -H, --host HOST     server name or address (default localhost)\n"
    "  -p, --port PORT     server port (default 3124)\n"
    "  -w, --wait SECONDS  keep trying to connect this long (default 5)\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "At the end it prints the commands, bytes and seconds it sent to standard error.\n"
    "Exit status: 0 sent, 1 input unreadable, 2 wrong usage, 3 unknown host,\n"
    "4 cannot connect, 5 connection lost.\n";

struct Input {
    bool picture;
    std::string path;  // "-" is standard input
    int fd;
    std::string text;  // a picture's commands
};

struct Totals {
    long long commands = 0;
    long long bytes = 0;
    bool inCommand = false;  // the last byte sent was not a terminator
};

[[noreturn]] void fail(int status, const std::string& message)
{
    std::fprintf(stderr, "movra-send: %s\n", message.c_str());
    std::exit(status);
}

bool readWhole(int fd, std::vector<unsigned char>& bytes)
{
    unsigned char buffer[chunkBytes];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

// Opens every input before any connection is made, so a wrong name fails
// at once and the server never sees half a drawing.
void openInput(Input& in)
{
    if (in.path == "-") {
        in.fd = STDIN_FILENO;
    } else {
        in.fd = open(in.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0)
            fail(exitInput, "cannot read " + in.path + ": " + std::strerror(errno));
        struct stat st;
        if (fstat(in.fd, &st) == 0 && S_ISDIR(st.st_mode))
            fail(exitInput, "cannot read " + in.path + ": " + std::strerror(EISDIR));
    }
    if (!in.picture)
        return;
    std::vector<unsigned char> file;
    if (!readWhole(in.fd, file))
        fail(exitInput, "cannot read " + in.path + ": " + std::strerror(errno));
    Picture picture;
    std::string error;
    if (!decodePicture(file, picture, error))
        fail(exitInput, in.path + ": " + error);
    in.text = pictureCommands(fitToCanvas(picture));
}

bool parseSeconds(const char* text, double& seconds)
{
    char* end = nullptr;
    errno = 0;
    seconds = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && seconds >= 0 && seconds <= 3600;
}

bool parsePort(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && port > 0 && port < 65536;
}

// One non-blocking connect, given at most `timeoutMs` to complete. Returns the
// connected socket, or -1 with errno set.
int connectOnce(const addrinfo* a, int timeoutMs)
{
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0)
        return -1;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            const int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int error = ETIMEDOUT;
        if (poll(&p, 1, timeoutMs) == 1) {
            socklen_t len = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        }
        if (error != 0) {
            close(fd);
            errno = error;
            return -1;
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Tries every address of the host, again and again, until one accepts or
// `waitSeconds` have passed. A host that cannot be resolved fails at once.
int connectToServer(const std::string& host, const std::string& port, double waitSeconds)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses);
    if (rc != 0)
        fail(exitResolve, "cannot resolve host " + host + ": " + gai_strerror(rc));

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(waitSeconds * 1000));
    int lastError = 0;
    for (;;) {
        for (const addrinfo* a = addresses; a; a = a->ai_next) {
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int fd = connectOnce(a, static_cast<int>(std::max(left, 1000LL)));
            if (fd >= 0) {
                freeaddrinfo(addresses);
                return fd;
            }
            lastError = errno;
        }
        if (Clock::now() + std::chrono::milliseconds(retryPauseMs) > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(retryPauseMs));
    }
    freeaddrinfo(addresses);
    fail(exitConnect, "cannot connect to " + host + " port " + port + ": " + std::strerror(lastError));
}

void count(const char* data, size_t size, Totals& totals)
{
    for (size_t i = 0; i < size; ++i) {
        const bool terminator = data[i] == '\n' || data[i] == '\r' || data[i] == '\0';
        if (terminator && totals.inCommand)
            ++totals.commands;
        totals.inCommand = !terminator;
    }
    totals.bytes += static_cast<long long>(size);
}

void sendAll(int sock, const char* data, size_t size, Totals& totals)
{
    const char* p = data;
    size_t left = size;
    while (left > 0) {
        const ssize_t n = send(sock, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(exitLost, "connection lost after " + std::to_string(totals.bytes + (p - data)) +
                               " bytes: " + std::strerror(errno));
        p += n;
        left -= static_cast<size_t>(n);
    }
    count(data, size, totals);
}

void sendInput(int sock, const Input& in, Totals& totals)
{
    if (in.picture) {
        sendAll(sock, in.text.data(), in.text.size(), totals);
    } else {
        std::vector<char> buffer(chunkBytes);
        for (;;) {
            const ssize_t n = read(in.fd, buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(exitInput, "cannot read " + in.path + ": " + std::strerror(errno));
            sendAll(sock, buffer.data(), static_cast<size_t>(n), totals);
        }
    }
    // The server carries out a command only when its terminator arrives.
    if (totals.inCommand)
        sendAll(sock, "\n", 1, totals);
}

// The server never replies: after our end is shut it reads what is left and
// closes, so the end of the stream means it has taken every byte.
void finish(int sock)
{
    shutdown(sock, SHUT_WR);
    char byte;
    while (recv(sock, &byte, 1, 0) > 0) {
    }
    close(sock);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string host = defaultHost;
    std::string port = defaultPort;
    double waitSeconds = defaultWaitSeconds;
    std::vector<Input> inputs;

    static const option longOptions[] = {{"image", required_argument, nullptr, 'i'},
                                         {"host", required_argument, nullptr, 'H'},
                                         {"port", required_argument, nullptr, 'p'},
                                         {"wait", required_argument, nullptr, 'w'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    // A leading "-" keeps files and pictures in the order they were given.
    int c;
    while ((c = getopt_long(argc, argv, "-i:H:p:w:h", longOptions, nullptr)) != -1) {
        switch (c) {
        case 1: inputs.push_back(Input{false, optarg, -1, {}}); break;
        case 'i': inputs.push_back(Input{true, optarg, -1, {}}); break;
        case 'H': host = optarg; break;
        case 'p':
            if (!parsePort(optarg))
                fail(exitUsage, std::string("invalid port: ") + optarg);
            port = optarg;
            break;
        case 'w':
            if (!parseSeconds(optarg, waitSeconds))
                fail(exitUsage, std::string("invalid wait: ") + optarg);
            break;
        case 'h': std::fputs(usage, stdout); return 0;
        default: std::fputs("Try 'movra-send --help'.\n", stderr); return exitUsage;
        }
    }
    for (int i = optind; i < argc; ++i)
        inputs.push_back(Input{false, argv[i], -1, {}});
    if (inputs.empty())
        inputs.push_back(Input{false, "-", -1, {}});

    for (Input& in : inputs)
        openInput(in);

    const int sock = connectToServer(host, port, waitSeconds);
    const auto start = std::chrono::steady_clock::now();
    Totals totals;
    for (const Input& in : inputs)
        sendInput(sock, in, totals);
    finish(sock);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "movra-send: sent %lld commands, %lld bytes in %.3f seconds\n",
                 totals.commands, totals.bytes, seconds);
    return 0;
}
