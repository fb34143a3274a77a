#include "startup.h"

#include <cstdio>

#include "protocol.h"

void readDisplaySize(int argc, char *argv[], int &width, int &height)
{
    if (argc != 3)
        return;
    sscanf(argv[1], "%i", &width);
    sscanf(argv[2], "%i", &height);
    printf("%s %i x %i\n", protocol::displaySize, width, height);
}
