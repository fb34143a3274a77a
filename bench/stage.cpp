/*
 * Puts up the network, the X server and a connection to it; only a failure in the last two ends
 * the program.
 */
#include "stage.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net.h"
#include "protocol.h"

Stage enterStage(const char *program)
{
    std::string error;
    if (!enterPrivateNetwork(error))
        fprintf(stderr, "%s: %s; using the shared network, port %d must be free\n", program,
                error.c_str(), protocol::port);
    Stage stage;
    if (!startXvfb(stage.xvfb, error) || !openDisplay(stage.xvfb.display, stage.display, error)) {
        fprintf(stderr, "%s: %s\n", program, error.c_str());
        exit(1);
    }
    setenv("DISPLAY", stage.xvfb.display.c_str(), 1);
    return stage;
}

void leaveStage(Stage &stage)
{
    // The connection closes first, while the server it talks to still runs.
    closeDisplay(stage.display);
    stopXvfb(stage.xvfb);
}
