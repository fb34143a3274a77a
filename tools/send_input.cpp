// movra-send's inputs, opened in their turn and checked against the longest
// command the server takes: regular files before connecting, anything else
// as it is sent.
#include "send_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "picture.h"
#include "send_exit.h"

namespace movraSend {

std::string nameOf(const Input &in) { return in.path == "-" ? "standard input" : in.path; }

size_t LineCheck::scan(const char *data, size_t size)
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

void cannotRead(const std::string &name, int error)
{
    fail(exitInput, "cannot read " + name + ": " + std::strerror(error));
}

void tooLong(const Input &in, const LineCheck &check)
{
    fail(exitInput, nameOf(in) + ":" + std::to_string(check.line) + ": command longer than " +
                        std::to_string(longestCommand) + " characters; the server would drop it");
}

ssize_t readChunk(int fd, void *buffer, size_t size)
{
    ssize_t n;
    do
        n = read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t readFirstChunk(int fd, char *buffer, size_t size, const char *&picture)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(buffer);
    ssize_t n = readChunk(fd, buffer, size);
    // A pipe may hand over the signature in pieces; what it holds so far
    // begins no command, so holding it back delays no drawing.
    while (n > 0 && beginsSignature(bytes, static_cast<size_t>(n))) {
        const ssize_t more = readChunk(fd, buffer + n, size - static_cast<size_t>(n));
        if (more <= 0)
            break;
        n += more;
    }
    picture = n > 0 ? pictureSignature(bytes, static_cast<size_t>(n)) : nullptr;
    return n;
}

void notCommands(const Input &in, const char *format)
{
    fail(exitInput, nameOf(in) + ": a " + format + " picture, not commands; draw it with --image");
}

namespace {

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

} // namespace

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
    for (bool first = true;; first = false) {
        const char *picture = nullptr;
        const ssize_t n = first ? readFirstChunk(fd, buffer.data(), buffer.size(), picture)
                                : readChunk(fd, buffer.data(), buffer.size());
        if (picture)
            notCommands(in, picture);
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

} // namespace movraSend
