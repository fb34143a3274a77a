// movra-shot OUT.png: saves what movra's window shows on $DISPLAY as a PNG,
// read back from the X server as a user sees it. Waits up to 10 s for the
// window to appear.
#include "protocol.h"
#include "xserver.h"

#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr int windowTimeoutMs = 10000;

// For printf with the window's title and the wait in seconds.
constexpr char usage[] = "Usage: DISPLAY=:N movra-shot OUT.png\n"
                         "\n"
                         "Saves what the window titled \"%s\" shows on the X display DISPLAY\n"
                         "as a PNG file, read back from the X server as a user sees it. Waits\n"
                         "up to %d s for the window to appear.\n"
                         "\n"
                         "Exit status: 0 saved; 1 the display, the window or the file failed;\n"
                         "2 usage.\n";

void printUsage(FILE *to)
{
    std::fprintf(to, usage, protocol::windowTitle, windowTimeoutMs / 1000);
}

// Reports one failure and returns its status.
int fail(int status, const std::string &message)
{
    std::fprintf(stderr, "movra-shot: %s\n", message.c_str());
    return status;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage(stdout);
        return 0;
    }
    if (argc != 2) {
        printUsage(stderr);
        return 2;
    }
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name)
        return fail(2, "DISPLAY is not set: name the X display of movra's window (DISPLAY=:N)");
    _XDisplay *display = nullptr;
    std::string error;
    if (!openDisplay(name, display, error))
        return fail(1, error);
    const std::string window = std::string("the window titled \"") + protocol::windowTitle + "\"";
    XWindowId id = 0;
    if (!findWindow(display, protocol::windowTitle, windowTimeoutMs, id))
        return fail(1, "no window titled \"" + std::string(protocol::windowTitle) + "\" on " +
                           name + " within " + std::to_string(windowTimeoutMs / 1000) + " s");
    Image image;
    if (!readWindow(display, id, image))
        return fail(1, "cannot read " + window + " on " + name);
    closeDisplay(display);
    std::vector<unsigned char> rgb;
    for (uint32_t p : image.pixels)
        rgb.insert(rgb.end(), {static_cast<unsigned char>(p >> 16),
                               static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)});
    if (!stbi_write_png(argv[1], image.width, image.height, 3, rgb.data(), image.width * 3))
        return fail(1, std::string("cannot write ") + argv[1]);
    return 0;
}
