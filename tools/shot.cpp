// movra-shot [--wait SECONDS] OUT.png: saves what movra's window shows on
// $DISPLAY as a PNG, read back from the X server as a user sees it. Waits up
// to 10 s, or the seconds given, for the window to appear.
#include "command_line.h"
#include "protocol.h"
#include "xserver.h"

#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace commandLine;

namespace {
constexpr const char *toolName = "movra-shot";
constexpr double defaultWaitSeconds = 10;

// For printf with the window's title and the default wait in seconds.
constexpr char usage[] =
    "Usage: DISPLAY=:N movra-shot [OPTION]... OUT.png\n"
    "\n"
    "Saves what the window titled \"%s\" shows on the X display DISPLAY\n"
    "as a PNG file, read back from the X server as a user sees it.\n"
    "\n"
    "  -w, --wait SECONDS  wait this long for the window to appear (default %g;\n"
    "                      0 looks once)\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "After --, the argument is OUT.png, even one that begins with -.\n"
    "Exit status: 0 saved; 1 the display, the window or the file failed;\n"
    "2 usage.\n";

// The usage text is itself the format string: its %s takes the window title and its %g the default
// wait, in that order, so a change to either placeholder has to be matched here.
void printUsage(FILE *to) { std::fprintf(to, usage, protocol::windowTitle, defaultWaitSeconds); }

// Reports one failure and returns its status.
int fail(int status, const std::string &message)
{
    std::fprintf(stderr, "movra-shot: %s\n", message.c_str());
    return status;
}
} // namespace

int main(int argc, char **argv)
{
    double waitSeconds = defaultWaitSeconds;
    std::vector<const char *> files;
    // The callback answers keepReading to go on, or a status that main returns as its own. As w is
    // the one option listed here, a letter other than fileArgument is taken to be a wait; a
    // further option would need a branch of its own.
    const int status = readCommandLine(
        toolName, argc, argv, "w:", {{"wait", required_argument, nullptr, 'w'}},
        [&](int letter, const char *value) {
            if (letter == fileArgument)
                files.push_back(value);
            else if (!parseSeconds(value, waitSeconds))
                return fail(usageStatus, std::string("invalid wait: ") + value);
            return keepReading;
        },
        [] { printUsage(stdout); });
    if (status != keepReading)
        return status;
    if (files.size() != 1) {
        printUsage(stderr);
        return usageStatus;
    }
    const char *out = files[0];
    const char *name = std::getenv("DISPLAY");
    // An empty DISPLAY counts as unset. The name is also quoted in the messages further down.
    if (!name || !*name)
        return fail(2, "DISPLAY is not set: name the X display of movra's window (DISPLAY=:N)");
    _XDisplay *display = nullptr;
    std::string error;
    if (!openDisplay(name, display, error))
        return fail(1, error);
    const std::string window = std::string("the window titled \"") + protocol::windowTitle + "\"";
    XWindowId id = 0;
    char waited[32];
    std::snprintf(waited, sizeof waited, "%g s", waitSeconds);
    // The wait goes over in whole milliseconds with the fraction cut off: 2.5 becomes 2500, and
    // 0.0004 becomes 0, which looks once.
    if (!findWindow(display, protocol::windowTitle, static_cast<int>(waitSeconds * 1000), id))
        return fail(1, "no window titled \"" + std::string(protocol::windowTitle) + "\" on " +
                           name + " within " + waited);
    Image image;
    if (!readWindow(display, id, image))
        return fail(1, "cannot read " + window + " on " + name);
    // The pixels are now held in image, so encoding and writing need no connection.
    closeDisplay(display);
    std::vector<unsigned char> rgb;
    // Each pixel holds red, green and blue from bit 16 down, and the casts drop what lies above:
    // 0x123456 gives the bytes 0x12, 0x34, 0x56, the order the PNG writer expects.
    for (uint32_t p : image.pixels)
        rgb.insert(rgb.end(), {static_cast<unsigned char>(p >> 16),
                               static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)});
    // Rows are packed without padding, so the stride is three bytes times the width. The writer
    // returns 0 on failure.
    if (!stbi_write_png(out, image.width, image.height, 3, rgb.data(), image.width * 3))
        return fail(1, std::string("cannot write ") + out);
    return 0;
}
