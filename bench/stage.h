// Where the benchmark programs run the server: in a network namespace of
// their own, so that port 3124 is free whatever else runs (the shared
// network where none can be made, and then the port must be free), and
// under a private Xvfb that DISPLAY names.
#pragma once

#include "xserver.h"

struct Stage {
    Xvfb xvfb;
    _XDisplay *display = nullptr; // a connection of the program's own to the Xvfb
};

// Sets the stage for program (its name, for messages); a failure ends the
// program with status 1.
Stage enterStage(const char *program);

void leaveStage(Stage &stage);
