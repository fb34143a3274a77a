// movra-send: streams commands from files, standard input or pictures to a
// movra server, then says on standard error how much it sent.
//
// The server never replies, so nothing it drops can be reported back: a
// command too long for it is refused here, before it is sent. Nor does it
// say when it has read everything; what TCP shows instead is how the
// connection ends. After our last byte we shut our side; the server reads to
// that end and closes. A server that closes while bytes it was sent lie
// unread makes its kernel answer with a reset, not an orderly end, so an
// orderly end that comes once the server's host has acknowledged every
// byte means the server took every byte out of its socket.
#include "picture.h"
#include "protocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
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
// The shortest try at one address, ms, so that --wait 0 still tries once.
constexpr int shortestTryMs = 1000;
// Input is read and sent in pieces of up to this many bytes, so a file of
// many short lines costs one read and one send per piece, not per line.
// Bytes from the server are read, and dropped, in blocks of this size too.
constexpr size_t chunkBytes = 64 * 1024;
// Bytes from the server are read at most one block per this many ms: it may
// send without end, and reading it as fast as it sends would take a core.
constexpr int discardPauseMs = 10;
// After the server's end of the stream, how often to look, ms, whether its
// host has acknowledged every byte: from a short first look up to this.
constexpr int acknowledgedLookMs = 50;
// The longest command the server takes, characters without the terminator;
// it drops the client on a longer one.
constexpr size_t longestCommand = protocol::longestCommand;
// A wait for the server longer than this, ms, is explained on standard error.
constexpr int quietWaitMs = 1000;
// Progress on a terminal is redrawn at most this often, ms; it is also the
// longest sleep of a wait for the server.
constexpr int progressEveryMs = 200;

const char usage[] = "Usage: movra-send [OPTION]... [FILE]...\n"
                     "Send movra commands from each FILE, in order, to a movra server.\n"
                     "With no FILE, or when FILE is -, read standard input.\n"
                     "\n"
                     "  -i, --image FILE    draw a PNG, JPEG or PPM picture, fitted to the canvas\n"
                     "                      (fully transparent pixels are not drawn, partly\n"
                     "                      transparent ones are drawn over black)\n"
                     "  -H, --host HOST     server name or address (default localhost)\n"
                     "  -p, --port PORT     server port (default %d)\n"
                     "  -w, --wait SECONDS  keep trying to connect this long (default 5)\n"
                     "  -t, --timeout SECONDS\n"
                     "                      give up when the server takes nothing this long\n"
                     "                      (default: wait for ever)\n"
                     "  -h, --help          show this help and exit\n"
                     "\n"
                     "A command longer than %d characters is refused: in a regular file before\n"
                     "connecting, in any other input (a pipe, a FIFO, a terminal) as it is sent.\n"
                     "At the end it waits until the server has read everything and closed the\n"
                     "connection, then prints the commands, bytes and seconds to standard error.\n"
                     "Exit status: 0 all sent and read by the server, 1 input unreadable or a\n"
                     "command too long, 2 wrong usage, 3 unknown host, 4 cannot connect,\n"
                     "5 connection lost before the server had read everything, 6 timed out.\n";

struct Input {
    bool picture;
    std::string path; // "-" is standard input
};

std::string nameOf(const Input &in) { return in.path == "-" ? "standard input" : in.path; }

using Clock = std::chrono::steady_clock;

// What is sent, and how it is shown while it goes.
struct Totals {
    long long commands = 0;
    long long bytes = 0;     // written to the connection
    bool inCommand = false;  // the last byte sent was not a terminator
    long long expected = -1; // bytes to send in all, when every input's size is known
    bool progress = false;   // standard error is a terminal
    bool progressShown = false;
    Clock::time_point lastShown{}; // when the progress line was last drawn
    double timeoutSeconds = 0;     // 0: wait for the server for ever
};

// The connection, and what has been seen of the server's side of it.
struct Link {
    int sock = -1;
    // Bytes the server's host has not acknowledged, our end of the stream
    // counting as one, when last looked at; -1 when the kernel cannot say.
    long long unacknowledged = 0;
    // The last time the server took something: bytes written, bytes
    // acknowledged, or its end of the stream. Reading an input stops the
    // clock: only waits for the server count towards the timeout.
    Clock::time_point lastTaken{};
    bool serverEnded = false;        // the server's end of the stream has arrived
    bool serverSent = false;         // the server has sent bytes, which movra never does
    Clock::time_point readAgainAt{}; // bytes from the server are read no sooner
    bool stallToldTaken = false;     // a stall has been explained, while bytes were unacknowledged
    bool stallToldDelivered = false; // ... and once all of them were
};

using protocol::isTerminator; // the bytes that end a command, as the server reads them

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

// The input named cannot be read, for the reason errno gives as error.
[[noreturn]] void cannotRead(const std::string &name, int error)
{
    fail(exitInput, "cannot read " + name + ": " + std::strerror(error));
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
        cannotRead(in.path, errno);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        cannotRead(in.path, EISDIR);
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
        cannotRead(nameOf(in), errno);
    closeInput(in, fd);
    Picture picture;
    std::string error;
    if (!decodePicture(file, picture, error))
        fail(exitInput, nameOf(in) + ": " + error);
    return pictureCommands(fitToCanvas(picture));
}

// Whether the input is a regular file, which can be read through now and
// again when it is sent. Anything else (a pipe, a FIFO, a terminal, a
// character device) gives its bytes once. A name that cannot be read, or a
// directory, fails here, before any connection is made; opening a FIFO is
// left to its turn, since that waits for its writer.
bool isRegular(const Input &in)
{
    struct stat st;
    if (in.path == "-")
        return fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
    if (stat(in.path.c_str(), &st) != 0 || access(in.path.c_str(), R_OK) != 0)
        cannotRead(in.path, errno);
    if (S_ISDIR(st.st_mode))
        cannotRead(in.path, EISDIR);
    return S_ISREG(st.st_mode);
}

// Reads a regular file through before any connection is made, so a picture
// that does not decode or a command too long fails before anything is
// drawn; then closes it, so any number of inputs can be given. Returns the
// bytes it will send, or -1 for any other input, which is read only as it
// is sent, and checked then.
long long checkInput(const Input &in)
{
    if (!isRegular(in))
        return -1;
    const int fd = openInput(in);
    // Standard input is sent from where it stands now.
    const off_t start = in.path == "-" ? lseek(fd, 0, SEEK_CUR) : 0;
    if (start < 0)
        return -1;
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
            cannotRead(nameOf(in), errno);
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

long long msUntil(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
}

// Tries every address of the host, again and again, until one accepts or
// `waitSeconds` have passed. A host that cannot be resolved fails at once.
// The socket it returns is non-blocking: every wait for the server is a
// poll, so it can be explained and given up.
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
    bool toldListen = false, toldAccept = false;
    int lastError = 0;
    for (;;) {
        for (const addrinfo *a = addresses; a; a = a->ai_next) {
            const int fd =
                socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                lastError = errno;
                continue;
            }
            if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                freeaddrinfo(addresses);
                return fd;
            }
            lastError = errno;
            // The handshake under way: the server's host has not answered,
            // as when its queue of connections waiting to be accepted is full.
            const Clock::time_point tryEnd =
                std::max(deadline, Clock::now() + std::chrono::milliseconds(shortestTryMs));
            while (lastError == EINPROGRESS || lastError == EINTR) {
                pollfd p{fd, POLLOUT, 0};
                const long long left = std::max(0LL, msUntil(tryEnd));
                const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
                if (ready > 0) {
                    socklen_t len = sizeof lastError;
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &lastError, &len);
                    if (lastError == 0) {
                        freeaddrinfo(addresses);
                        return fd;
                    }
                    // Connected, then reset before a byte was written: a
                    // server that took the connection and dropped it.
                    if (lastError == ECONNRESET)
                        fail(exitLost, std::string("connection lost after 0 bytes written: ") +
                                           std::strerror(lastError));
                } else if (ready < 0 && errno != EINTR) {
                    lastError = errno;
                } else if (left == 0) {
                    lastError = ETIMEDOUT;
                } else if (!toldAccept && Clock::now() >= quietUntil) {
                    std::fprintf(stderr,
                                 "movra-send: waiting for the server to accept the connection on "
                                 "%s port %s\n",
                                 host.c_str(), port.c_str());
                    toldAccept = true;
                }
            }
            close(fd);
        }
        if (Clock::now() + std::chrono::milliseconds(retryPauseMs) > deadline)
            break;
        if (!toldListen && Clock::now() >= quietUntil) {
            std::fprintf(stderr, "movra-send: waiting for the server to listen on %s port %s\n",
                         host.c_str(), port.c_str());
            toldListen = true;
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

void showProgress(Totals &totals)
{
    if (!totals.progress)
        return;
    const Clock::time_point now = Clock::now();
    if (now - totals.lastShown < std::chrono::milliseconds(progressEveryMs))
        return;
    totals.lastShown = now;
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

[[noreturn]] void lost(Totals &totals, int error)
{
    clearProgress(totals);
    fail(exitLost, "connection lost after " + std::to_string(totals.bytes) +
                       " bytes written: " + std::strerror(error));
}

// The error the connection has met, taken from the socket, or 0.
int pendingError(int sock)
{
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len);
    return error;
}

// Bytes the server's host has not acknowledged yet, our end of the stream
// counting as one; -1 when the kernel cannot say.
long long unacknowledged(int sock)
{
    int bytes = 0;
    return ioctl(sock, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// Whether the kernel has closed the connection: after a reset, or once
// both ends of the stream have been acknowledged.
bool closedByKernel(int sock)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    return getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

// Looks at the connection while waiting for the server: counts bytes it
// has acknowledged as taken, explains a wait without progress past
// quietWaitMs (once for each of its two kinds: bytes the server has not
// taken, or every byte at its host but the connection not closed), and
// gives up past the timeout.
void checkProgress(Link &link, Totals &totals, bool sending)
{
    const long long left = unacknowledged(link.sock);
    if (left >= 0 && left < link.unacknowledged)
        link.lastTaken = Clock::now();
    link.unacknowledged = left;
    const double idle = std::chrono::duration<double>(Clock::now() - link.lastTaken).count();
    // Everything written is at the server's host once its kernel has
    // acknowledged it all; while input remains to be sent there is more.
    const bool delivered = !sending && link.unacknowledged == 0;
    bool &told = delivered ? link.stallToldDelivered : link.stallToldTaken;
    if (!told && idle * 1000 >= quietWaitMs) {
        clearProgress(totals);
        // The server serves one client at a time and gives the others no
        // sign of it, so the likeliest cause is another client.
        std::fprintf(stderr,
                     delivered ? "movra-send: every byte is at the server, but it has not closed "
                                 "the connection for %d s: it may be serving another client\n"
                               : "movra-send: the server has taken nothing for %d s: it may be "
                                 "serving another client\n",
                     quietWaitMs / 1000);
        told = true;
    }
    if (totals.timeoutSeconds > 0 && idle >= totals.timeoutSeconds) {
        clearProgress(totals);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g s", totals.timeoutSeconds);
        const std::string written = " (" + std::to_string(totals.bytes) + " bytes written)";
        fail(exitTimeout, std::string(delivered ? "gave up: every byte is at the server, but it "
                                                  "did not close the connection within "
                                                : "gave up: the server took nothing for ") +
                              seconds + written);
    }
    showProgress(totals);
}

// Reads at most one block of what the server sent, and drops it: movra
// never writes, so a peer that does is not movra, which is said once. Sets
// serverEnded at the end of its stream; an error ends with connection lost.
void readFromServer(Link &link, Totals &totals)
{
    if (link.serverEnded || Clock::now() < link.readAgainAt)
        return;
    char block[chunkBytes];
    const ssize_t n = recv(link.sock, block, sizeof block, 0);
    if (n == 0) {
        link.serverEnded = true;
        link.lastTaken = Clock::now();
        return;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        lost(totals, errno);
    }
    if (!link.serverSent) {
        clearProgress(totals);
        std::fputs("movra-send: the server sends data, which movra never does: it may not be a "
                   "movra server (the data is dropped)\n",
                   stderr);
        link.serverSent = true;
    }
    link.readAgainAt = Clock::now() + std::chrono::milliseconds(discardPauseMs);
}

// Waits until the socket takes more bytes (when `sending`), the server
// sends something, or a while has passed; then looks at the connection.
void waitForServer(Link &link, Totals &totals, bool sending)
{
    short events = sending ? POLLOUT : 0;
    long long waitMs = progressEveryMs;
    if (!link.serverEnded) {
        const long long pause = msUntil(link.readAgainAt);
        if (pause <= 0)
            events |= POLLIN;
        else
            waitMs = std::min(waitMs, pause);
    }
    if (events == 0) {
        // Only the pause before the next read: the socket cannot be waited
        // for, since its end of the stream, once in, makes it ready at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    } else {
        pollfd p{link.sock, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(waitMs));
        if (ready < 0 && errno != EINTR)
            fail(exitLost, std::string("cannot wait for the server: ") + std::strerror(errno));
        if (ready > 0 && (p.revents & POLLERR))
            if (const int error = pendingError(link.sock))
                lost(totals, error);
    }
    readFromServer(link, totals);
    checkProgress(link, totals, sending);
}

void sendAll(Link &link, const char *data, size_t size, Totals &totals)
{
    link.lastTaken = Clock::now();
    const char *p = data;
    size_t left = size;
    while (left > 0) {
        const ssize_t n = send(link.sock, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitForServer(link, totals, true);
            continue;
        }
        if (n < 0)
            lost(totals, errno);
        link.lastTaken = Clock::now();
        count(p, static_cast<size_t>(n), totals);
        p += n;
        left -= static_cast<size_t>(n);
        showProgress(totals);
    }
}

// Opens the input now and closes it after. Each piece is checked before it
// is sent: a command too long is refused before its 511th character goes,
// and the end of the connection then drops the part the server holds. For
// a regular file that was found before connecting; any other input is
// read only here.
void sendInput(Link &link, const Input &in, Totals &totals)
{
    if (in.picture) {
        const std::string text = pictureText(in);
        sendAll(link, text.data(), text.size(), totals);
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
                cannotRead(nameOf(in), errno);
            }
            const size_t good = check.scan(buffer.data(), static_cast<size_t>(n));
            sendAll(link, buffer.data(), good, totals);
            if (good < static_cast<size_t>(n)) {
                clearProgress(totals);
                tooLong(in, check);
            }
        }
        closeInput(in, fd);
    }
    // The server carries out a command only when its terminator arrives.
    if (totals.inCommand)
        sendAll(link, "\n", 1, totals);
}

// Shuts our side and returns only once the server has read everything: its
// orderly end of the stream has come and its host has acknowledged every
// byte and our end. A reset, before or after its end, is a loss: the
// server closed with bytes unread, or before they arrived.
void finish(Link &link, Totals &totals)
{
    link.lastTaken = Clock::now();
    if (shutdown(link.sock, SHUT_WR) != 0) {
        const int error = pendingError(link.sock);
        lost(totals, error != 0 ? error : errno);
    }
    link.unacknowledged = unacknowledged(link.sock);
    while (!link.serverEnded)
        waitForServer(link, totals, false);
    // The end of the stream is ready at once from here on, so the socket
    // can no longer be waited for: it is looked at with pauses between.
    for (int pauseMs = 1;; pauseMs = std::min(2 * pauseMs, acknowledgedLookMs)) {
        if (const int error = pendingError(link.sock))
            lost(totals, error);
        // Looked at before the bytes left: the last acknowledgement also
        // closes the connection, and must not pass for a reset.
        const bool closed = closedByKernel(link.sock);
        const long long left = unacknowledged(link.sock);
        if (left <= 0) // 0, or -1: the kernel cannot say, and the end is taken as proof
            break;
        if (closed)
            lost(totals, ECONNRESET);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        checkProgress(link, totals, false);
    }
    close(link.sock);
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
    // getopt names the program in its messages by argv[0], which is the path
    // it was started by: the name is shorter and the same everywhere.
    static char name[] = "movra-send";
    argv[0] = name;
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

    Link link;
    link.sock = connectToServer(host, port, waitSeconds);
    const auto start = Clock::now();
    for (const Input &in : inputs)
        sendInput(link, in, totals);
    finish(link, totals);
    clearProgress(totals);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "movra-send: sent %lld commands, %lld bytes in %.3f seconds\n",
                 totals.commands, totals.bytes, seconds);
    return 0;
}
