// framing_seeds TABLE DIR: writes each case of the framing table into DIR,
// a file named after the case, as a seed of framing_fuzz: one client that
// sends the case's bytes and then ends its stream (a reset client with a
// receive error). The table is read by the support library's reader, the
// one the reader's and the end-to-end tests use.
#include <cstdio>
#include <fstream>

#include "framing_cases.h"
#include "framing_script.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "Usage: framing_seeds TABLE DIR\n");
        return 2;
    }
    for (const FramingCase &c : loadFramingCases(argv[1])) {
        const std::string path = std::string(argv[2]) + "/" + c.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << script::oneClient(c.bytes, c.end == ClientEnd::reset);
        if (!out.flush()) {
            std::fprintf(stderr, "framing_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
