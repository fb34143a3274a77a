// Arbitrary bytes through the real connection turn, the reader and the
// command set, from several clients in turn, each stream cut into receives
// of sizes the input chooses. The network is a script: the SDL_net functions
// the reader calls are defined here, so the linker takes them instead of the
// library's. Reports are caught on standard output, canvas calls by the
// recording canvas, and both must be exactly what the protocol's rules
// predict (rules_model.cpp); the reports must also be well formed on their
// own, and every socket and socket set handed out must be given back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <SDL/SDL_net.h>

#include "connection.h"
#include "framing_script.h"
#include "recording_canvas.h"
#include "rules_model.h"

namespace {

const size_t maxClients = 6;

// One client as the network delivers it: each string is what one receive
// returns; an empty one is a poll that times out with nothing to read.
struct ScriptedClient {
    std::vector<std::string> receives;
    bool endsInError = false;
    bool noSet = false;    // the socket set cannot be allocated
    bool notAdded = false; // the client cannot be added to it
};

struct Network {
    std::vector<ScriptedClient> clients;
    size_t nextClient = 0; // the next to be accepted
    size_t receive = 0;    // within the connected client
    size_t offset = 0;     // within that receive
    bool connected = false;
    int accepted = 0, closedSockets = 0, setsAllocated = 0, setsFreed = 0;
};

// The SDL_net stand-ins have no argument to carry the script, so it hangs
// here for the length of one input.
Network *network = nullptr;

// Distinct non-null handles; the reader never looks inside them.
char listenerToken, clientToken, setToken;

TCPsocket asSocket(char &token) { return reinterpret_cast<TCPsocket>(&token); }

void fail(const char *what, const std::string &detail)
{
    fprintf(stderr, "%s\n%s\n", what, detail.c_str());
    abort();
}

} // namespace

extern "C" {

TCPsocket SDLNet_TCP_Accept(TCPsocket server)
{
    if (server != asSocket(listenerToken))
        fail("accept on something other than the listener", "");
    Network &n = *network;
    if (n.connected || n.nextClient == n.clients.size())
        return nullptr;
    n.connected = true;
    n.receive = n.offset = 0;
    ++n.nextClient;
    ++n.accepted;
    return asSocket(clientToken);
}

SDLNet_SocketSet SDLNet_AllocSocketSet(int maxsockets)
{
    if (maxsockets != 1)
        fail("socket set not for one socket", std::to_string(maxsockets));
    Network &n = *network;
    if (n.connected && n.clients[n.nextClient - 1].noSet)
        return nullptr;
    ++n.setsAllocated;
    return reinterpret_cast<SDLNet_SocketSet>(&setToken);
}

int SDLNet_AddSocket(SDLNet_SocketSet set, SDLNet_GenericSocket sock)
{
    if (!set)
        fail("added to no set", "");
    // The listener goes into a set of its own, for the wait while nobody
    // is connected.
    if (sock == reinterpret_cast<SDLNet_GenericSocket>(&listenerToken))
        return 1;
    if (sock != reinterpret_cast<SDLNet_GenericSocket>(&clientToken))
        fail("added something other than the client or the listener", "");
    Network &n = *network;
    return n.clients[n.nextClient - 1].notAdded ? -1 : 1;
}

void SDLNet_FreeSocketSet(SDLNet_SocketSet) { ++network->setsFreed; }

int SDLNet_CheckSockets(SDLNet_SocketSet, Uint32)
{
    Network &n = *network;
    // With nobody connected the poll is on the listener: ready when a
    // client is waiting.
    if (!n.connected)
        return n.nextClient < n.clients.size() ? 1 : 0;
    const ScriptedClient &c = n.clients[n.nextClient - 1];
    if (n.receive < c.receives.size() && c.receives[n.receive].empty()) {
        ++n.receive;
        return 0;
    }
    return 1; // bytes, the end of the stream or an error: all are readable
}

int SDLNet_TCP_Recv(TCPsocket sock, void *data, int maxlen)
{
    Network &n = *network;
    if (sock != asSocket(clientToken) || !n.connected)
        fail("receive from no client", "");
    if (maxlen <= 0)
        fail("receive into no room", std::to_string(maxlen));
    const ScriptedClient &c = n.clients[n.nextClient - 1];
    if (n.receive == c.receives.size())
        return c.endsInError ? -1 : 0;
    const std::string &r = c.receives[n.receive];
    size_t length = std::min(r.size() - n.offset, static_cast<size_t>(maxlen));
    r.copy(static_cast<char *>(data), length, n.offset);
    n.offset += length;
    if (n.offset == r.size()) {
        ++n.receive;
        n.offset = 0;
    }
    return static_cast<int>(length);
}

// A scripted client has no address, so the reader sets no socket options
// on it.
IPaddress *SDLNet_TCP_GetPeerAddress(TCPsocket sock)
{
    if (sock != asSocket(clientToken) || !network->connected)
        fail("the address of no client", "");
    return nullptr;
}

void SDLNet_TCP_Close(TCPsocket sock)
{
    if (sock != asSocket(clientToken) || !network->connected)
        fail("closed something other than the connected client", "");
    network->connected = false;
    ++network->closedSockets;
}

int LLVMFuzzerInitialize(int *, char ***)
{
    // Reports go to standard output; a memory file in its place lets each
    // run read back exactly what it printed.
    int fd = memfd_create("reports", 0);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
        abort();
    close(fd);
    return 0;
}

} // extern "C"

static std::string capturedSoFar()
{
    fflush(stdout);
    off_t size = lseek(STDOUT_FILENO, 0, SEEK_END);
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0 && pread(STDOUT_FILENO, &text[0], text.size(), 0) != size)
        abort();
    return text;
}

static void resetCapture()
{
    fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
        abort();
}

// The input, read as a script (framing_script.h).
static std::vector<ScriptedClient> readScript(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<ScriptedClient> clients;
    while (in.remaining_bytes() > 0 && clients.size() < maxClients) {
        ScriptedClient client;
        while (in.remaining_bytes() > 0) {
            uint8_t marker = in.ConsumeIntegral<uint8_t>();
            if (marker < script::endBelow) {
                client.endsInError = marker < script::errorBelow;
                break;
            }
            if (marker == script::noSet)
                client.noSet = true;
            else if (marker == script::notAdded)
                client.notAdded = true;
            if (marker < script::idleBelow) {
                client.receives.emplace_back();
                continue;
            }
            // Mostly short receives, sometimes several commands' worth.
            size_t length = marker < script::longFrom
                                ? marker - script::receiveBase
                                : (marker - script::longBase) * script::longBytes;
            std::string bytes = in.ConsumeBytesAsString(length);
            if (!bytes.empty())
                client.receives.push_back(bytes);
        }
        clients.push_back(client);
    }
    return clients;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Network n;
    n.clients = readScript(data, size);
    Expected expected;
    size_t budget = 8;
    for (const ScriptedClient &c : n.clients) {
        ClientBytes bytes;
        for (const std::string &r : c.receives)
            bytes.bytes += r;
        bytes.endsInError = c.endsInError;
        bytes.refused = c.noSet || c.notAdded;
        modelClient(bytes, expected);
        budget += bytes.bytes.size() + c.receives.size() + 4;
    }

    network = &n;
    resetCapture();
    CanvasHandle canvas = recordingCanvas();
    auto connection = std::make_unique<Connection>();
    Reports out; // standard output, the memory file
    // Every turn accepts, receives or carries out a command, so the budget
    // is ample unless the turn stops making progress.
    size_t turns = 0;
    while ((n.nextClient < n.clients.size() || n.connected) && turns++ < budget)
        connectionTurn(asSocket(listenerToken), *connection, *canvas, out);
    connectionTurn(asSocket(listenerToken), *connection, *canvas, out); // frees the last set
    releaseChannel(*connection);                                        // and the listener's
    std::string reports = capturedSoFar();
    std::vector<CanvasCall> calls = takeCanvasCalls(*canvas);
    network = nullptr;

    if (n.connected || n.nextClient != n.clients.size())
        fail("clients left unserved", std::to_string(n.clients.size() - n.nextClient));
    std::string why;
    if (!wellFormedReports(reports, why))
        fail("report not as the protocol writes it", why);
    if (reports != expected.reports)
        fail("reports differ from the rules",
             "got:\n" + modelQuote(reports) + "\nexpected:\n" + modelQuote(expected.reports));
    if (calls != expected.calls) {
        std::string detail;
        for (size_t i = 0; i < calls.size() || i < expected.calls.size(); ++i) {
            if (i < calls.size() && i < expected.calls.size() && calls[i] == expected.calls[i])
                continue;
            detail = "first difference at call " + std::to_string(i);
            break;
        }
        fail("canvas calls differ from the rules", detail);
    }
    if (n.closedSockets != n.accepted || n.setsFreed != n.setsAllocated)
        fail("a socket or set not given back",
             std::to_string(n.accepted - n.closedSockets) + " sockets, " +
                 std::to_string(n.setsAllocated - n.setsFreed) + " sets");
    if (connection->client || connection->length != 0 ||
        connection->heldStart != connection->heldEnd)
        fail("state left after the last client", "");
    return 0;
}
