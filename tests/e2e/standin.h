// The stand-ins and witnesses (standin_*.cpp) as the tests preload them, and
// the files they write.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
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
// Set to "window" or "glx", the X error the witness provokes at each swap.
const char xWitnessProvokeVariable[] = "MOVRA_STANDIN_X_PROVOKE";

// The environment variables of the stand-in with a thread of its own on
// SDL's X connection (standin_x_thread.cpp): how and when that thread takes
// in Escape, and the file it writes.
const char xThreadTakeInVariable[] = "MOVRA_STANDIN_X_TAKE_IN";
const char xThreadLogVariable[] = "MOVRA_STANDIN_X_THREAD_LOG";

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
const char xThreadStandin[] = MOVRA_STANDIN_X_THREAD_LIBRARY;

// The environment entry that runs the program on these stand-ins.
inline std::string preload(const std::vector<std::string> &libraries)
{
    std::string entry = "LD_PRELOAD=";
    for (const std::string &library : libraries)
        entry += (entry.back() == '=' ? "" : ":") + library;
    return entry;
}

// The file a witness or stand-in writes, which the environment variable
// names: made empty for the test, removed at its end.
struct StandinLog {
    const char *variable;
    std::string path; // "" where none could be made
    explicit StandinLog(const char *variable) : variable(variable)
    {
        char name[] = "/tmp/movra-standin-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = fd >= 0 ? name : "";
    }
    ~StandinLog()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
    StandinLog(const StandinLog &) = delete;
    StandinLog &operator=(const StandinLog &) = delete;
    std::string entry() const { return std::string(variable) + "=" + path; }
    // The lines written so far.
    std::vector<std::string> lines() const
    {
        std::ifstream log(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }
};
#endif
