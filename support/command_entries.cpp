#include "command_entries.h"

#include <cctype>
#include <string>

#include "commands.h"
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

} // namespace

void runCommand(const char *command)
{
    Reports reports;
    runFramedCommand(FramedCopy(command).command(), reports);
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

int runPlainCommand(const char *bytes)
{
    int taken = 0;
    runPlainCommands(bytes, plainCommandReach, 1, taken);
    return taken;
}
