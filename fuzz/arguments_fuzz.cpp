// The start-up scan of the window size over arbitrary argument vectors: the
// size and the one report line must be what the rules give ("%i" per
// argument, only with exactly two arguments, an argument without a number
// leaving its value), checked against the model in rules_model.cpp.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "protocol.h"
#include "startup.h"
#include "rules_model.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The report goes to standard output; a memory file in its place lets
    // each run read back what it printed.
    int fd = memfd_create("reports", 0);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
        abort();
    close(fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int width0 = in.ConsumeIntegral<int>(), height0 = in.ConsumeIntegral<int>();
    const int argc = in.ConsumeIntegralInRange(0, 5);
    std::vector<std::string> args{"movra"};
    while (static_cast<int>(args.size()) < argc)
        args.push_back(in.ConsumeRandomLengthString(64));
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
        abort();
    int width = width0, height = height0;
    readDisplaySize(argc, argv.data(), width, height);
    fflush(stdout);
    std::string printed(static_cast<size_t>(lseek(STDOUT_FILENO, 0, SEEK_END)), '\0');
    if (!printed.empty() && pread(STDOUT_FILENO, &printed[0], printed.size(), 0) < 0)
        abort();

    int expectedWidth = width0, expectedHeight = height0;
    std::string expectedReport;
    if (argc == 3) {
        modelScanInteger(args[1], expectedWidth);
        modelScanInteger(args[2], expectedHeight);
        expectedReport = std::string(protocol::displaySize) + " " + std::to_string(expectedWidth) +
                         " x " + std::to_string(expectedHeight) + "\n";
    }
    if (width != expectedWidth || height != expectedHeight || printed != expectedReport) {
        fprintf(stderr, "argc %d [%s] [%s]: got %d x %d, \"%s\"; expected %d x %d, \"%s\"\n", argc,
                argc > 1 ? modelQuote(args[1]).c_str() : "",
                argc > 2 ? modelQuote(args[2]).c_str() : "", width, height,
                modelQuote(printed).c_str(), expectedWidth, expectedHeight,
                modelQuote(expectedReport).c_str());
        abort();
    }
    return 0;
}
