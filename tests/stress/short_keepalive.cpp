// Preloaded (LD_PRELOAD) into the real program by the keepalive test: the
// keepalive probe times the program sets are set shorter (short_keepalive.h),
// so that a vanished peer is found out in seconds; every other socket option
// passes through as asked. Each keepalive option set on a connected socket
// is written to the file that keepaliveLogVariable names, a line
// "PORT NAME ASKED SET" as it happens (PORT: the peer's, NAME: the option's
// name, ASKED: the program's value, SET: the value handed to the kernel), so
// the test sees both the program's own values and the connection they went
// to. No sanitizer runtime of its own.
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "short_keepalive.h"

namespace {

using SetSockOpt = int (*)(int, int, int, const void *, socklen_t);

// The option's name when it is one of keepalive's, or null.
const char *keepaliveOption(int level, int name)
{
    if (level == SOL_SOCKET && name == SO_KEEPALIVE)
        return "SO_KEEPALIVE";
    if (level != IPPROTO_TCP)
        return nullptr;
    switch (name) {
    case TCP_KEEPIDLE:
        return "TCP_KEEPIDLE";
    case TCP_KEEPINTVL:
        return "TCP_KEEPINTVL";
    case TCP_KEEPCNT:
        return "TCP_KEEPCNT";
    }
    return nullptr;
}

void writeLine(int fd, const char *option, int asked, int set)
{
    const char *path = getenv(keepaliveLogVariable);
    sockaddr_in peer;
    socklen_t size = sizeof peer;
    if (!path || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0 ||
        size != sizeof peer || peer.sin_family != AF_INET)
        return;
    char line[96];
    const int length =
        snprintf(line, sizeof line, "%d %s %d %d\n", ntohs(peer.sin_port), option, asked, set);
    const int log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log == -1)
        return;
    if (write(log, line, length) != length)
        perror("short_keepalive: log");
    close(log);
}

} // namespace

extern "C" int setsockopt(int fd, int level, int name, const void *value, socklen_t size)
{
    static const SetSockOpt real = reinterpret_cast<SetSockOpt>(dlsym(RTLD_NEXT, "setsockopt"));
    const char *option = keepaliveOption(level, name);
    if (!option || size != sizeof(int))
        return real(fd, level, name, value, size);
    int asked;
    memcpy(&asked, value, sizeof asked);
    int set = asked;
    if (level == IPPROTO_TCP && name != TCP_KEEPCNT && asked > 0) {
        set = asked / keepaliveDivisor;
        if (set < 1)
            set = 1;
    }
    const int result = real(fd, level, name, &set, sizeof set);
    if (result == 0)
        writeLine(fd, option, asked, set);
    return result;
}
