// The load generator on its own: streams a workload to a running server over
// one connection and closes it after the last byte.
//   movra_load WORKLOAD [REPEAT]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "net.h"
#include "wait.h"
#include "workload.h"

using support::monotonicSeconds;

static const int connectTimeoutMs = 10000;

int main(int argc, char *argv[])
{
    int repeat = 1;
    const std::vector<Op> ops =
        workloadArguments(argc, argv, "movra_load",
                          "WORKLOAD [REPEAT]   (workloads: frame small rects anim)", 1, &repeat);
    const std::string text = workloadText(ops);
    int fd = connectClient(connectTimeoutMs);
    if (fd < 0) {
        fprintf(stderr, "movra_load: no server on 127.0.0.1:%d\n", protocol::port);
        return 1;
    }
    const double start = monotonicSeconds();
    bool ok = true;
    for (int i = 0; i < repeat && ok; ++i)
        ok = sendAll(fd, text.data(), text.size());
    close(fd);
    const double seconds = monotonicSeconds() - start;
    printf("first byte at %.6f, %zu bytes sent in %.3f s%s\n", start,
           text.size() * static_cast<size_t>(repeat), seconds, ok ? "" : " (server went away)");
    return ok ? 0 : 1;
}
