// The command set's own integer scan against glibc's sscanf, differentially:
// for any text, scanIntegers(text, n) must succeed exactly when sscanf with
// "%*s" and n times "%d" stores all n, and then with the same values,
// overflowing ones included.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "command_entries.h"
#include "protocol.h"
#include "rules_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool rectangle = in.ConsumeBool();
    const int count = rectangle ? 7 : 5;
    // The reader never hands over more than 510 characters, nor a NUL.
    std::string text = in.ConsumeRemainingBytesAsString().substr(0, protocol::longestCommand);
    text = text.substr(0, text.find('\0'));

    int ours[7] = {}, theirs[7] = {};
    bool scanned = scanIntegers(text.c_str(), count, ours);
    int stored = rectangle
                     ? sscanf(text.c_str(), "%*s %d %d %d %d %d %d %d", &theirs[0], &theirs[1],
                              &theirs[2], &theirs[3], &theirs[4], &theirs[5], &theirs[6])
                     : sscanf(text.c_str(), "%*s %d %d %d %d %d", &theirs[0], &theirs[1],
                              &theirs[2], &theirs[3], &theirs[4]);
    bool same = scanned == (stored == count);
    for (int i = 0; same && scanned && i < count; ++i)
        same = ours[i] == theirs[i];
    if (!same) {
        fprintf(stderr, "\"%s\" with %d: scanIntegers %s, sscanf stored %d\n",
                modelQuote(text).c_str(), count, scanned ? "succeeded" : "failed", stored);
        for (int i = 0; i < count; ++i)
            fprintf(stderr, "  %d: %d vs %d\n", i, ours[i], theirs[i]);
        abort();
    }
    return 0;
}
