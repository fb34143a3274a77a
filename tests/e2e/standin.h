// The stand-in drivers (standin_driver.cpp), as the tests preload them.
#pragma once

#include <string>
#include <vector>

// What the flipping stand-in paints the back buffer after each swap: a
// colour no test draws, so any of it on screen is a picture the program lost.
const int standinRed = 0x5a, standinGreen = 0x11, standinBlue = 0xc4; // 0..255 each

// The samples of each pixel of the multisampled stand-in's window, and the
// exit status of a program that did not get such a window.
const int standinSamples = 4;
const int standinFailure = 99;

// The environment variable that names the file the query witness writes.
const char queryLogVariable[] = "MOVRA_STANDIN_QUERY_LOG";

// The environment variables of the X witness (standin_x_witness.cpp): the
// file it writes, and, when set, that it refuses the program's own X
// connections.
const char xWitnessLogVariable[] = "MOVRA_STANDIN_X_LOG";
const char xWitnessRefuseVariable[] = "MOVRA_STANDIN_X_REFUSE";

// The environment variable that names the file the lazy-fence stand-in
// writes its count to.
const char fenceLogVariable[] = "MOVRA_STANDIN_FENCE_LOG";

#ifdef MOVRA_STANDIN_FLIPPING_LIBRARY
const char flippingDriver[] = MOVRA_STANDIN_FLIPPING_LIBRARY;
const char noFramebufferDriver[] = MOVRA_STANDIN_NO_FRAMEBUFFER_LIBRARY;
const char incompleteDriver[] = MOVRA_STANDIN_INCOMPLETE_LIBRARY;
const char attachErrorDriver[] = MOVRA_STANDIN_ATTACH_ERROR_LIBRARY;
const char windowErrorDriver[] = MOVRA_STANDIN_WINDOW_ERROR_LIBRARY;
const char blitErrorDriver[] = MOVRA_STANDIN_BLIT_ERROR_LIBRARY;
const char multisampledDriver[] = MOVRA_STANDIN_MULTISAMPLED_LIBRARY;
const char lazyFencesDriver[] = MOVRA_STANDIN_LAZY_FENCES_LIBRARY;
const char queryWitness[] = MOVRA_STANDIN_QUERIES_LIBRARY;
const char xWitness[] = MOVRA_STANDIN_X_WITNESS_LIBRARY;

// The environment entry that runs the program on these stand-ins.
inline std::string preload(const std::vector<std::string> &libraries)
{
    std::string entry = "LD_PRELOAD=";
    for (const std::string &library : libraries)
        entry += (entry.back() == '=' ? "" : ":") + library;
    return entry;
}
#endif
