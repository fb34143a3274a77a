// movra-send: streams commands from files, standard input or pictures to a
// movra server, then says on standard error how much it sent.
//
// The server never replies, so nothing it drops can be reported back: a
// command too long for it is refused here, before anything is sent.
#include "picture.h"
#include "protocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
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
constexpr int exitTimeout = 6;

constexpr const char *defaultHost = "localhost";
// How long to keep trying while a server starts, and the pause between tries.
constexpr double defaultWaitSeconds = 5.0;
constexpr int retryPauseMs = 100;
// Input is read and sent in pieces of up to this many bytes, so a file of
// many short lines costs one read and one send per piece, not per line.
constexpr size_t chunkBytes = 64 * 1024;
// The longest command the server takes, characters without the terminator;
// it drops the client on a longer one.
constexpr size_t longestCommand = protocol::longestCommand;
// A wait for the server longer than this, ms, is explained on standard error.
constexpr int quietWaitMs = 1000;
// Progress on a terminal is redrawn at most this often, ms.
constexpr int progressEveryMs = 200;

const char usage[] =
    "Usage: movra-send [OPTION]... [FILE]...\n"
    "Send movra commands from each FILE, in order, to a movra server.\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -i, --image FILE    draw a PNG, JPEG or PPM picture, fitted to the canvas\n"
    "  -H, --host HOST     server name or address (default localhost)\n"
    "  -p, --port PORT     server port (default %d)\n"
    "  -w, --wait SECONDS  keep trying to connect this long (default 5)\n"
    "  -t, --timeout SECONDS\n"
    "                      give up when the server takes nothing this long\n"
    "                      (default: wait for ever)\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "A command longer than %d characters is refused before connecting.\n"
    "At the end it prints the commands, bytes and seconds it sent to standard error.\n"
    "Exit status: 0 sent, 1 input unreadable or a command too long, 2 wrong usage,\n"
    "3 unknown host, 4 cannot connect, 5 connection lost, 6 timed out.\n";

struct Input {
    bool picture;
    std::string path; // "-" is standard input
};

std::string nameOf(const Input &in) { return in.path == "-" ? "standard input" : in.path; }

using Clock = std::chrono::steady_clock;

// What is sent, and how it is shown while it goes.
struct Totals {
    long long commands = 0;
    long long bytes = 0;
    bool inCommand = false;  // the last byte sent was not a terminator
    long long expected = -1; // bytes to send in all, when every input's size is known
    bool progress = false;   // standard error is a terminal
    bool progressShown = false;
    Clock::time_point lastProgress{};
    bool waitExplained = false;
    double timeoutSeconds = 0; // 0: wait for the server for ever
};

// The bytes that end a command, as the server reads them.
bool isTerminator(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// Finds commands longer than the server takes, across pieces of input.
struct LineCheck {
    size_t run = 0;     // characters since the last terminator
    long long line = 1; // counting line feeds
    bool inCommand = false;

    // The offset of the first byte that makes a command too long, or size.
    size_t scan(const char *data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (isTerminator(c)) {
                run = 0;
                line += c == '\n';
            } else if (++run > longestCommand) {
                return i;
            }
        }
        inCommand = run > 0;
        return size;
    }
};

[[noreturn]] void fail(int status, const std::string &message)
{
    std::fprintf(stderr, "movra-send: %s\n", message.c_str());
    std::exit(status);
}

[[noreturn]] void tooLong(const Input &in, const LineCheck &check)
{
    fail(exitInput, nameOf(in) + ":" + std::to_string(check.line) + ": command longer than " +
                        std::to_string(longestCommand) + " characters; the server would drop it");
}

// One read, begun again when a signal interrupts it.
ssize_t readChunk(int fd, void *buffer, size_t size)
{
    ssize_t n;
    do
        n = read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

bool readWhole(int fd, std::vector<unsigned char> &bytes)
{
    unsigned char buffer[chunkBytes];
    for (;;) {
        const ssize_t n = readChunk(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

int openInput(const Input &in)
{
    if (in.path == "-")
        return STDIN_FILENO;
    const int fd = open(in.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(exitInput, "cannot read " + in.path + ": " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        fail(exitInput, "cannot read " + in.path + ": " + std::strerror(EISDIR));
    return fd;
}

void closeInput(const Input &in, int fd)
{
    if (in.path != "-")
        close(fd);
}

std::string pictureText(const Input &in)
{
    const int fd = openInput(in);
    std::vector<unsigned char> file;
    if (!readWhole(fd, file))
        fail(exitInput, "cannot read " + nameOf(in) + ": " + std::strerror(errno));
    closeInput(in, fd);
    Picture picture;
    std::string error;
    if (!decodePicture(file, picture, error))
        fail(exitInput, nameOf(in) + ": " + error);
    return pictureCommands(fitToCanvas(picture));
}

// Reads an input through before any connection is made, so a wrong name, a
// picture that does not decode or a command too long fails before anything
// is drawn; then closes it, so any number of inputs can be given. Returns
// the bytes it will send, or -1 when that cannot be known: standard input
// that is not a file is read only as it is sent, and checked then.
long long checkInput(const Input &in)
{
    const int fd = openInput(in);
    off_t start = 0;
    if (in.path == "-") {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (start = lseek(fd, 0, SEEK_CUR)) < 0)
            return -1;
    }
    if (in.picture) {
        closeInput(in, fd);
        const long long size = static_cast<long long>(pictureText(in).size());
        if (in.path == "-")
            lseek(fd, start, SEEK_SET);
        return size;
    }
    LineCheck check;
    long long size = 0;
    std::vector<char> buffer(chunkBytes);
    for (;;) {
        const ssize_t n = readChunk(fd, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0)
            fail(exitInput, "cannot read " + nameOf(in) + ": " + std::strerror(errno));
        if (check.scan(buffer.data(), static_cast<size_t>(n)) < static_cast<size_t>(n))
            tooLong(in, check);
        size += n;
    }
    if (in.path == "-")
        lseek(fd, start, SEEK_SET);
    closeInput(in, fd);
    return size + (check.inCommand ? 1 : 0);
}

bool parseSeconds(const char *text, double &seconds)
{
    char *end = nullptr;
    errno = 0;
    seconds = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && seconds >= 0 && seconds <= 3600;
}

bool parsePort(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long port = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && port > 0 && port < 65536;
}

// One non-blocking connect, given at most `timeoutMs` to complete. Returns the
// connected socket, or -1 with errno set.
int connectOnce(const addrinfo *a, int timeoutMs)
{
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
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
    // Left non-blocking: every wait for the server is a poll, so it can be
    // explained and given up.
    return fd;
}

// Tries every address of the host, again and again, until one accepts or
// `waitSeconds` have passed. A host that cannot be resolved fails at once.
int connectToServer(const std::string &host, const std::string &port, double waitSeconds)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses);
    if (rc != 0)
        fail(exitResolve, "cannot resolve host " + host + ": " + gai_strerror(rc));

    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(waitSeconds * 1000));
    const Clock::time_point quietUntil = Clock::now() + std::chrono::milliseconds(quietWaitMs);
    bool explained = false;
    int lastError = 0;
    for (;;) {
        for (const addrinfo *a = addresses; a; a = a->ai_next) {
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            const int fd = connectOnce(a, static_cast<int>(std::max(left, 1000LL)));
            if (fd >= 0) {
                freeaddrinfo(addresses);
                return fd;
            }
            lastError = errno;
        }
        if (Clock::now() + std::chrono::milliseconds(retryPauseMs) > deadline)
            break;
        if (!explained && Clock::now() >= quietUntil) {
            std::fprintf(stderr, "movra-send: waiting for the server to listen on %s port %s\n",
                         host.c_str(), port.c_str());
            explained = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(retryPauseMs));
    }
    freeaddrinfo(addresses);
    fail(exitConnect,
         "cannot connect to " + host + " port " + port + ": " + std::strerror(lastError));
}

void count(const char *data, size_t size, Totals &totals)
{
    for (size_t i = 0; i < size; ++i) {
        const bool terminator = isTerminator(data[i]);
        if (terminator && totals.inCommand)
            ++totals.commands;
        totals.inCommand = !terminator;
    }
    totals.bytes += static_cast<long long>(size);
}

void showProgress(Totals &totals, bool force)
{
    if (!totals.progress)
        return;
    const Clock::time_point now = Clock::now();
    if (!force && now - totals.lastProgress < std::chrono::milliseconds(progressEveryMs))
        return;
    totals.lastProgress = now;
    // Carriage return and erase to the end of the line: one line, redrawn.
    if (totals.expected >= 0)
        std::fprintf(stderr, "\r\033[Kmovra-send: sent %lld of %lld bytes", totals.bytes,
                     totals.expected);
    else
        std::fprintf(stderr, "\r\033[Kmovra-send: sent %lld bytes", totals.bytes);
    totals.progressShown = true;
}

// Takes the progress line away before other text is written.
void clearProgress(Totals &totals)
{
    if (totals.progressShown)
        std::fputs("\r\033[K", stderr);
    totals.progressShown = false;
}

// Waits until the socket is ready for `events`. A wait past quietWaitMs is
// explained, once: the server serves one client at a time and gives no
// sign of it, so the likeliest cause is another client. Past the timeout it
// gives up.
void waitForServer(int sock, short events, Totals &totals)
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        pollfd p{sock, events, 0};
        const int ready = poll(&p, 1, progressEveryMs);
        if (ready < 0 && errno != EINTR)
            fail(exitLost, std::string("cannot wait for the server: ") + std::strerror(errno));
        if (ready > 0)
            return;
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        if (totals.timeoutSeconds > 0 && waited >= totals.timeoutSeconds) {
            clearProgress(totals);
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", totals.timeoutSeconds);
            fail(exitTimeout, std::string("gave up: the server took nothing for ") + seconds +
                                  " seconds (" + std::to_string(totals.bytes) + " bytes sent)");
        }
        if (!totals.waitExplained && waited * 1000 >= quietWaitMs) {
            clearProgress(totals);
            std::fputs(
                "movra-send: waiting for the server to accept: another client may be connected\n",
                stderr);
            totals.waitExplained = true;
        }
        showProgress(totals, true);
    }
}

void sendAll(int sock, const char *data, size_t size, Totals &totals)
{
    const char *p = data;
    size_t left = size;
    while (left > 0) {
        const ssize_t n = send(sock, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitForServer(sock, POLLOUT, totals);
            continue;
        }
        if (n < 0) {
            clearProgress(totals);
            fail(exitLost, "connection lost after " + std::to_string(totals.bytes) +
                               " bytes: " + std::strerror(errno));
        }
        count(p, static_cast<size_t>(n), totals);
        p += n;
        left -= static_cast<size_t>(n);
        showProgress(totals, false);
    }
}

// Opens the input now and closes it after. Standard input that could not be
// checked beforehand is checked here, piece by piece: a command too long is
// refused before its 511th character is sent, and the end of the
// connection then drops the part the server holds.
void sendInput(int sock, const Input &in, Totals &totals)
{
    if (in.picture) {
        const std::string text = pictureText(in);
        sendAll(sock, text.data(), text.size(), totals);
    } else {
        const int fd = openInput(in);
        LineCheck check;
        std::vector<char> buffer(chunkBytes);
        for (;;) {
            const ssize_t n = readChunk(fd, buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0) {
                clearProgress(totals);
                fail(exitInput, "cannot read " + nameOf(in) + ": " + std::strerror(errno));
            }
            const size_t good = check.scan(buffer.data(), static_cast<size_t>(n));
            sendAll(sock, buffer.data(), good, totals);
            if (good < static_cast<size_t>(n)) {
                clearProgress(totals);
                tooLong(in, check);
            }
        }
        closeInput(in, fd);
    }
    // The server carries out a command only when its terminator arrives.
    if (totals.inCommand)
        sendAll(sock, "\n", 1, totals);
}

// The server never replies: after our end is shut it reads what is left and
// closes, so the end of the stream means it has taken every byte.
void finish(int sock, Totals &totals)
{
    shutdown(sock, SHUT_WR);
    char byte;
    for (;;) {
        const ssize_t n = recv(sock, &byte, 1, 0);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitForServer(sock, POLLIN, totals);
            continue;
        }
        break;
    }
    close(sock);
}

} // namespace

int main(int argc, char **argv)
{
    std::string host = defaultHost;
    std::string port = std::to_string(protocol::port);
    double waitSeconds = defaultWaitSeconds;
    double timeoutSeconds = 0;
    std::vector<Input> inputs;

    static const option longOptions[] = {{"image", required_argument, nullptr, 'i'},
                                         {"host", required_argument, nullptr, 'H'},
                                         {"port", required_argument, nullptr, 'p'},
                                         {"wait", required_argument, nullptr, 'w'},
                                         {"timeout", required_argument, nullptr, 't'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    // A leading "-" keeps files and pictures in the order they were given.
    int c;
    while ((c = getopt_long(argc, argv, "-i:H:p:w:t:h", longOptions, nullptr)) != -1) {
        switch (c) {
        case 1:
            inputs.push_back(Input{false, optarg});
            break;
        case 'i':
            inputs.push_back(Input{true, optarg});
            break;
        case 'H':
            host = optarg;
            break;
        case 'p':
            if (!parsePort(optarg))
                fail(exitUsage, std::string("invalid port: ") + optarg);
            port = optarg;
            break;
        case 'w':
            if (!parseSeconds(optarg, waitSeconds))
                fail(exitUsage, std::string("invalid wait: ") + optarg);
            break;
        case 't':
            if (!parseSeconds(optarg, timeoutSeconds) || timeoutSeconds <= 0)
                fail(exitUsage, std::string("invalid timeout: ") + optarg);
            break;
        case 'h':
            std::printf(usage, protocol::port, protocol::longestCommand);
            return 0;
        default:
            std::fputs("Try 'movra-send --help'.\n", stderr);
            return exitUsage;
        }
    }
    for (int i = optind; i < argc; ++i)
        inputs.push_back(Input{false, argv[i]});
    if (inputs.empty())
        inputs.push_back(Input{false, "-"});
    // Standard input can be read through only once.
    if (std::count_if(inputs.begin(), inputs.end(),
                      [](const Input &in) { return in.path == "-"; }) > 1)
        fail(exitUsage, "standard input (-) given more than once");

    Totals totals;
    totals.timeoutSeconds = timeoutSeconds;
    totals.progress = isatty(STDERR_FILENO);
    totals.expected = 0;
    for (const Input &in : inputs) {
        const long long size = checkInput(in);
        totals.expected = size < 0 || totals.expected < 0 ? -1 : totals.expected + size;
    }

    const int sock = connectToServer(host, port, waitSeconds);
    const auto start = Clock::now();
    for (const Input &in : inputs)
        sendInput(sock, in, totals);
    finish(sock, totals);
    clearProgress(totals);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "movra-send: sent %lld commands, %lld bytes in %.3f seconds\n",
                 totals.commands, totals.bytes, seconds);
    return 0;
}
