// movra-shot OUT.png: saves what movra's window shows on $DISPLAY as a PNG,
// read back from the X server as a user sees it. Waits up to 10 s for the
// window to appear.
#include "protocol.h"
#include "xserver.h"

#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
constexpr int windowTimeoutMs = 10000;
}

int main(int argc, char **argv)
{
    const char *name = std::getenv("DISPLAY");
    if (argc != 2 || !name) {
        std::fprintf(stderr, "Usage: DISPLAY=:N movra-shot OUT.png\n");
        return 2;
    }
    _XDisplay *display = nullptr;
    std::string error;
    XWindowId window = 0;
    Image image;
    if (!openDisplay(name, display, error) ||
        !findWindow(display, protocol::windowTitle, windowTimeoutMs, window) ||
        !readWindow(display, window, image)) {
        std::fprintf(stderr, "movra-shot: no readable window titled \"%s\" on %s %s\n",
                     protocol::windowTitle, name, error.c_str());
        return 1;
    }
    std::vector<unsigned char> rgb;
    for (uint32_t p : image.pixels)
        rgb.insert(rgb.end(), {static_cast<unsigned char>(p >> 16),
                               static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)});
    if (!stbi_write_png(argv[1], image.width, image.height, 3, rgb.data(), image.width * 3)) {
        std::fprintf(stderr, "movra-shot: cannot write %s\n", argv[1]);
        return 1;
    }
    closeDisplay(display);
    return 0;
}
