#include "command_entries.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol.h"
#include "scan.h"

namespace {

// A NUL-terminated copy of text with the slack after it, which holds digits
// so that a scan that looked past the NUL would show it.
struct FramedCopy {
    std::string bytes;
    explicit FramedCopy(const char *text) : bytes(text)
    {
        bytes += '\0';
        bytes.append(commandSlack, '7');
    }
    const char *command() const { return bytes.c_str(); }
};

// A copy of bytes that ends where readable memory does: the page after it
// may not be touched, so that reading one byte past the copy faults in
// every build, not only under AddressSanitizer.
class GuardedCopy {
public:
    explicit GuardedCopy(const std::string &bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        readable = (bytes.size() + page - 1) / page * page;
        mapped = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
        if (mapped == MAP_FAILED ||
            mprotect(static_cast<char *>(mapped) + readable, page, PROT_NONE) != 0)
            abort();
        start = static_cast<char *>(mapped) + readable - bytes.size();
        memcpy(start, bytes.data(), bytes.size());
        length = bytes.size();
        guard = page;
    }
    ~GuardedCopy() { munmap(mapped, readable + guard); }
    GuardedCopy(const GuardedCopy &) = delete;
    GuardedCopy &operator=(const GuardedCopy &) = delete;
    char *data() const { return start; }
    size_t size() const { return length; }

private:
    void *mapped;
    char *start;
    size_t readable, length, guard;
};

// The length of the command at bytes, up to its terminator or the end.
size_t commandLength(const char *bytes, size_t available)
{
    size_t n = 0;
    while (n < available && !protocol::isTerminator(bytes[n]))
        ++n;
    return n;
}

} // namespace

void runCommand(Canvas &canvas, const char *command)
{
    Reports reports;
    runFramedCommand(FramedCopy(command).command(), canvas, reports);
}

bool scanIntegers(const char *command, int count, int *out)
{
    // %*s skips white space (isspace's in the C locale, which the tests
    // keep), then needs a word.
    const FramedCopy copy(command);
    const char *p = copy.command();
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (!*p)
        return false;
    return scanArguments(pastWord(p), count, out);
}

int runPlainCommand(Canvas &canvas, const std::string &bytes, PlainReader reader)
{
    const GuardedCopy copy(bytes);
    int taken = 0;
    runPlainCommandsWith(reader, canvas, copy.data(), static_cast<int>(copy.size()), 1, taken);
    return taken;
}

int runStreamAsReader(Canvas &canvas, const std::string &stream, PlainReader reader, int most)
{
    int plain = 0;
    const GuardedCopy copy(stream);
    const char *bytes = copy.data();
    const size_t size = copy.size();
    for (size_t at = 0; at < size;) {
        int taken = 0;
        const int done = runPlainCommandsWith(reader, canvas, bytes + at,
                                              static_cast<int>(size - at), most, taken);
        if (done > 0) {
            plain += done;
            at += static_cast<size_t>(taken);
            continue;
        }
        const size_t n = commandLength(bytes + at, size - at);
        if (n > 0)
            runCommand(canvas, std::string(bytes + at, n).c_str());
        at += n + 1;
    }
    return plain;
}

void runStreamFramed(Canvas &canvas, const std::string &stream)
{
    for (size_t at = 0; at < stream.size();) {
        const size_t n = commandLength(stream.data() + at, stream.size() - at);
        if (n > 0)
            runCommand(canvas, stream.substr(at, n).c_str());
        at += n + 1;
    }
}

std::string plainPixels(int length)
{
    std::string pixels;
    while (length > 0) {
        // The shortest pixel command is 12 bytes, the longest 27; each
        // takes all that is left or leaves at least 12.
        const int n = length > 27 + 12 ? 12 + length % 16 : length > 27 ? 12 : length;
        int digits = n - 7; // 5 to 20, given out from the first integer on
        std::string command = "P";
        for (int k = 0; k < 5; ++k) {
            const int d = std::min(4, digits - (4 - k));
            command += " " + std::string(static_cast<size_t>(d), static_cast<char>('1' + k));
            digits -= d;
        }
        pixels += command + '\n';
        length -= n;
    }
    return pixels;
}
