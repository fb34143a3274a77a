// The command set's own integer scan against glibc's sscanf, differentially:
// for any text, scanIntegers(text, n) must succeed exactly when sscanf with
// "%*s" and n times "%d" stores all n, and then with the same values,
// overflowing ones included. Then the same text as a command among plain
// ones, at a place of the plain-form reader's blocks and with a terminator
// the input chooses: read as the reader reads it, with each of its builds
// this processor runs, it must make exactly the canvas calls it makes
// framed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "command_entries.h"
#include "protocol.h"
#include "recording_canvas.h"
#include "rules_model.h"

namespace {

const char terminators[] = {'\n', '\r', '\0'};
const int blockPlaces = 64; // the reader's blocks are of 64 bytes
const int shortestPlain = 12;

// Every build of the plain-form reader, and its name in a finding's report.
struct Build {
    PlainReader reader;
    const char *name;
};
const Build builds[] = {
    {PlainReader::sse2, "SSE2"}, {PlainReader::ssse3, "SSSE3"}, {PlainReader::avx2, "AVX2"}};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The framed path reports the commands it cannot carry out; only its
    // canvas calls are compared.
    if (!freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool rectangle = in.ConsumeBool();
    const int count = rectangle ? 7 : 5;
    const uint8_t place = in.ConsumeIntegral<uint8_t>();
    const uint8_t run = in.ConsumeIntegral<uint8_t>();
    const int most = 1 + run % 32;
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

    // Plain commands before it put it at any place of a block (none, or
    // at least the shortest's bytes), and one after it follows at once.
    int before = place % blockPlaces;
    if (before > 0 && before < shortestPlain)
        before += blockPlaces;
    const std::string stream = plainPixels(before) + text + terminators[place / blockPlaces % 3] +
                               "P 1 2 3 4 5\n" +
                               (run & 128 ? plainPixels(blockPlaces + shortestPlain) : "");
    CanvasHandle canvas = recordingCanvas();
    runStreamFramed(*canvas, stream);
    const std::vector<CanvasCall> framed = takeCanvasCalls(*canvas);
    for (const Build &build : builds) {
        if (!plainReaderPresent(build.reader))
            continue;
        runStreamAsReader(*canvas, stream, build.reader, most);
        if (takeCanvasCalls(*canvas) != framed) {
            fprintf(stderr, "\"%s\": the %s reader's canvas calls differ from the framed ones\n",
                    modelQuote(stream).c_str(), build.name);
            abort();
        }
    }
    return 0;
}
