#include "commands.h"

#include <cstdio>

#include "canvas.h"

// A command has at most 510 characters, and each may grow to 4 when quoted.
static const size_t quotedSize = 510 * 4 + 1;

size_t quoteCommand(const char *command, char *out, size_t outSize)
{
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(command); *p; ++p) {
        // A control byte from the network would drive the operator's terminal.
        if (*p < 0x20 || *p == 0x7f) {
            if (n + 4 >= outSize)
                break;
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = hex[*p >> 4];
            out[n++] = hex[*p & 0xf];
        } else {
            if (n + 1 >= outSize)
                break;
            out[n++] = static_cast<char>(*p);
        }
    }
    out[n] = '\0';
    return n;
}

// Prints format, whose one %s is the quoted command.
static void report(const char *format, const char *command)
{
    char quoted[quotedSize];
    quoteCommand(command, quoted, sizeof quoted);
    printf(format, quoted);
}

void runCommand(const char *command)
{
    int x1, y1, x2, y2, r, g, b;
    switch (command[0]) {
    case 'C':
        clearCanvas();
        break;
    case 'F':
        presentCanvas();
        break;
    case 'P':
        // %*s skips the first word, so "Pixel" and "P10" are both words.
        if (sscanf(command, "%*s %d %d %d %d %d", &x1, &y1, &r, &g, &b) == 5)
            drawRect(x1, y1, x1, y1, r, g, b);
        else
            report("Invalid Pixel Command: \"%s\"\n", command);
        break;
    case 'R':
        if (sscanf(command, "%*s %d %d %d %d %d %d %d", &x1, &y1, &x2, &y2, &r, &g, &b) == 7)
            drawRect(x1, y1, x2, y2, r, g, b);
        else
            report("Invalid Rectangle Command: \"%s\"\n", command);
        break;
    default:
        report("Ignoring Unknown Command: \"%s\"\n", command);
        break;
    }
}

void readDisplaySize(int argc, char *argv[], int &width, int &height)
{
    if (argc != 3)
        return;
    sscanf(argv[1], "%i", &width);
    sscanf(argv[2], "%i", &height);
    printf("Setting Display Resolution to %i x %i\n", width, height);
}
