// The tools' shared reading of their command lines: the options every tool
// has, the one line for a wrong option or value, the numbers they take, and
// the host.
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace commandLine {

namespace {

// getopt_long's value for --version, which has no short form.
constexpr int versionOption = 256;

// Says which option is wrong, for what getopt_long returned as '?' or ':',
// and where the help is. `given` is the argument getopt_long was reading.
int badOption(const char *tool, int result, const char *given)
{
    // A long option is named as it was given; a short one by its letter,
    // which may stand among others in one argument.
    const std::string option =
        std::strncmp(given, "--", 2) == 0 ? given : std::string("-") + static_cast<char>(optopt);
    std::fprintf(stderr,
                 result == ':' ? "%s: option '%s' requires an argument; see %s --help\n"
                               : "%s: unknown option '%s'; see %s --help\n",
                 tool, option.c_str(), tool);
    return usageStatus;
}

} // namespace

int readCommandLine(const char *tool, int argc, char **argv, const std::string &letters,
                    std::vector<option> longOptions,
                    const std::function<int(int letter, const char *value)> &take,
                    const std::function<void()> &printUsage)
{
    longOptions.push_back({"help", no_argument, nullptr, 'h'});
    longOptions.push_back({"version", no_argument, nullptr, versionOption});
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // "-" hands file names over in their place among the options, so that
    // nothing is permuted; ":" makes getopt_long print nothing, and tell a
    // missing value from an unknown option.
    const std::string shortOptions = "-:" + letters + "h";
    for (;;) {
        // Unpermuted, the argument getopt_long reads next is this one.
        const int at = optind;
        const int c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (c == -1)
            break;
        if (c == 'h') {
            printUsage();
            return 0;
        }
        if (c == versionOption) {
            std::printf("%s %s\n", tool, MOVRA_VERSION);
            return 0;
        }
        if (c == '?' || c == ':')
            return badOption(tool, c, argv[at]);
        if (const int status = take(c, optarg); status != keepReading)
            return status;
    }
    for (int i = optind; i < argc; ++i)
        if (const int status = take(fileArgument, argv[i]); status != keepReading)
            return status;
    return keepReading;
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
    long port = 0;
    return parseCount(text, 65535, port) && port > 0;
}

bool parseCount(const char *text, long most, long &count)
{
    char *end = nullptr;
    errno = 0;
    count = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && count >= 0 && count <= most;
}

int usageError(const char *tool, const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return usageStatus;
}

addrinfo *resolveHost(const char *tool, const std::string &host, const std::string &port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses);
    if (rc != 0) {
        std::fprintf(stderr, "%s: cannot resolve host %s: %s\n", tool, host.c_str(),
                     gai_strerror(rc));
        std::exit(unknownHostStatus);
    }
    return addresses;
}

} // namespace commandLine
