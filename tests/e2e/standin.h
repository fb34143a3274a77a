// The stand-in drivers (standin_driver.cpp), as the tests preload them.
#pragma once

#include <string>
#include <vector>

// What the flipping stand-in paints the back buffer after each swap: a
// colour no test draws, so any of it on screen is a picture the program lost.
const int standinRed = 0x5a, standinGreen = 0x11, standinBlue = 0xc4; // 0..255 each

#ifdef MOVRA_STANDIN_FLIPPING_LIBRARY
const char flippingDriver[] = MOVRA_STANDIN_FLIPPING_LIBRARY;
const char noFramebufferDriver[] = MOVRA_STANDIN_NO_FRAMEBUFFER_LIBRARY;
const char incompleteDriver[] = MOVRA_STANDIN_INCOMPLETE_LIBRARY;

// The environment entry that runs the program on these stand-ins.
inline std::string preload(const std::vector<std::string> &libraries)
{
    std::string entry = "LD_PRELOAD=";
    for (const std::string &library : libraries)
        entry += (entry.back() == '=' ? "" : ":") + library;
    return entry;
}
#endif
