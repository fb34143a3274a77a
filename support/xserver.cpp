/*
 * Starts an X server for the tests, finds windows on it, reads their pixels and makes them close
 * or redraw. startXvfb runs Xvfb, or weston with Xwayland when the environment asks for it, and
 * records the process, its display name and any runtime directory in the Xvfb struct, from which
 * stopXvfb releases them. openDisplay takes that display name and comes before the window
 * functions, because it also installs the error handler that lets a failed request show as a false
 * result. findWindow then supplies the window the others work on.
 */
#include "xserver.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "process.h"
#include "wait.h"

using namespace support;

namespace {

const int xvfbStartTimeoutMs = 10000;
const int xvfbStopTimeoutMs = 3000;

// Xlib's default handler ends the whole program on an error such as a window that has just
// vanished. With this one the failing call returns zero or null, and its caller can report that.
int ignoreError(Display *, XErrorEvent *) { return 0; }

// Searches depth first through all descendants of parent, since a window manager may have put the
// titled window inside a frame of its own. found is written only when the result is true.
bool findTitled(Display *display, Window parent, const char *title, Window &found)
{
    Window root, parentOfParent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOfParent, &children, &count))
        return false;
    bool ok = false;
    for (unsigned int i = 0; i < count && !ok; ++i) {
        char *name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            ok = strcmp(name, title) == 0;
            XFree(name);
        }
        // A matching window that is not viewable is passed over and the search goes on with its
        // siblings, because the contents of an unmapped window cannot be read.
        if (ok) {
            XWindowAttributes attributes;
            ok = XGetWindowAttributes(display, children[i], &attributes) &&
                 attributes.map_state == IsViewable;
            if (ok)
                found = children[i];
        } else {
            ok = findTitled(display, children[i], title, found);
        }
    }
    if (children)
        XFree(children);
    return ok;
}

// The mask 0xff00 gives 8. An empty mask gives 0, as the test of mask itself stops the loop.
int lowestBit(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Ends an X server (or the compositor running it) and reaps it.
void stopServerProcess(pid_t pid)
{
    kill(pid, SIGTERM);
    Clock::time_point deadline = deadlineAfter(xvfbStopTimeoutMs);
    int waitStatus;
    // waitpid returns 0 only while the child still runs. Its pid, or -1 when there is no such
    // child, ends the loop.
    while (waitpid(pid, &waitStatus, WNOHANG) == 0) {
        if (msLeft(deadline) == 0) {
            // SIGKILL cannot be caught or ignored, so the waitpid after it may block without a
            // time limit.
            kill(pid, SIGKILL);
            waitpid(pid, &waitStatus, 0);
            break;
        }
        sleepMs(pollStepMs);
    }
}

// One attempt at starting Xvfb; its standard error goes to `log`.
bool tryStartXvfb(Xvfb &xvfb, int log, std::string &error)
{
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of Xvfb, which gets the writing end only
    // as the descriptor placed for it.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = errnoText("pipe");
        return false;
    }
    const int displayFd = 3;
    // With -displayfd Xvfb picks a free display number itself and writes it to that descriptor
    // once it is ready; -noreset keeps it from resetting when its last client leaves.
    std::vector<std::string> args = {"Xvfb",     "-displayfd", std::to_string(displayFd),
                                     "-noreset", "-nolisten",  "tcp",
                                     "-screen",  "0",          "1280x1024x24"};
    std::vector<char *> argv = cStrings(args);
    pid_t pid = fork();
    if (pid < 0) {
        error = errnoText("fork");
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        // The log may itself be descriptor 3: it takes its place as standard
        // error before the display pipe takes descriptor 3.
        becomeQuietChild(log);
        placeFd(pipeFds[1], displayFd);
        execvp("Xvfb", argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. It also closes
        // the pipe, so a missing Xvfb is noticed at once instead of after the timeout.
        _exit(127);
    }
    // The parent must give up its own writing end, or the read below would never see the end of
    // the pipe when Xvfb dies.
    close(pipeFds[1]);
    xvfb.pid = pid;
    std::string number;
    Clock::time_point deadline = deadlineAfter(xvfbStartTimeoutMs);
    // The number may arrive in pieces, so only the line feed shows that it is whole: a bare "1"
    // could be the start of "12".
    while (number.find('\n') == std::string::npos && msLeft(deadline) > 0) {
        pollfd fd = {pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, msLeft(deadline)) <= 0)
            break;
        char chunk[32];
        ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        number.append(chunk, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) {
        error = "Xvfb did not report a display number";
        stopXvfb(xvfb);
        return false;
    }
    // "99" and a line feed become ":99", the form XOpenDisplay takes.
    xvfb.display = ":" + number.substr(0, number.find('\n'));
    return true;
}

const int westonStartTimeoutMs = 10000;
const char westonListening[] = "xserver listening on display ";

// Removes a directory and the files in it (weston's runtime directory holds
// nothing else).
void removeDirectory(const std::string &path)
{
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                unlink((path + "/" + entry->d_name).c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// A file that cannot be opened gives an empty string, which startWeston relies on until weston has
// created its log.
std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts weston with its headless backend and Xwayland, in a runtime
// directory of its own; its log there names the X display it listens on.
// Its configuration file is not read, and the desktop never locks.
bool startWeston(Xvfb &xvfb, std::string &error)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array. The directory
    // it makes is open to its owner alone, as a runtime directory has to be.
    char dir[] = "/tmp/movra-weston-XXXXXX";
    if (!mkdtemp(dir)) {
        error = errnoText("mkdtemp");
        return false;
    }
    xvfb.runtimeDir = dir;
    const std::string log = xvfb.runtimeDir + "/weston.log";
    std::vector<std::string> args = {"weston",        "--backend=headless-backend.so",
                                     "--xwayland",    "--no-config",
                                     "--idle-time=0", "--width=1280",
                                     "--height=1024", "--socket=wayland-movra",
                                     "--log=" + log};
    std::vector<char *> argv = cStrings(args);
    // The three names without a value are unset, so that weston does not pick up the display or
    // socket of a surrounding session.
    std::vector<std::string> env = environmentWith(
        {"XDG_RUNTIME_DIR=" + xvfb.runtimeDir, "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY"});
    std::vector<char *> envp = cStrings(env);
    pid_t pid = fork();
    if (pid < 0) {
        error = errnoText("fork");
        removeDirectory(xvfb.runtimeDir);
        return false;
    }
    if (pid == 0) {
        becomeQuietChild(-1);
        execvpe("weston", argv.data(), envp.data());
        _exit(127);
    }
    xvfb.pid = pid;
    Clock::time_point deadline = deadlineAfter(westonStartTimeoutMs);
    for (;;) {
        const std::string text = fileText(log);
        const size_t at = text.find(westonListening);
        // When the phrase is not there, at is npos and this search finds nothing either. The line
        // feed is required so that a display name still being written is not taken half done.
        const size_t end = text.find('\n', at);
        if (at != std::string::npos && end != std::string::npos) {
            xvfb.display =
                text.substr(at + strlen(westonListening), end - at - strlen(westonListening));
            return true;
        }
        int waitStatus;
        const bool ended = waitpid(pid, &waitStatus, WNOHANG) == pid;
        if (ended || msLeft(deadline) == 0) {
            // waitpid has already reaped the process, so its number may be given to another one;
            // with -1 stopXvfb sends no signal and only removes the directory.
            if (ended)
                xvfb.pid = -1;
            error = "weston did not listen for X clients (are the weston and xwayland packages "
                    "installed?); its log said:\n" +
                    text;
            stopXvfb(xvfb);
            return false;
        }
        sleepMs(pollStepMs * 5);
    }
}

// True when the environment chose Xwayland, which keeps every window's
// contents (it redirects windows, as a compositor does): covering and
// uncovering a window there exposes nothing.
bool onXwayland()
{
    const char *server = getenv(xServerVariable);
    return server && strcmp(server, xwaylandServer) == 0;
}

} // namespace

bool startXvfb(Xvfb &xvfb, std::string &error)
{
    if (onXwayland())
        return startWeston(xvfb, error);
    const char *server = getenv(xServerVariable);
    // An unset or empty variable means Xvfb. Any other unknown value is refused, so a misspelt
    // name does not quietly run the tests on a different server.
    if (server && *server) {
        error = std::string(xServerVariable) + "=" + server + ": not an X server the tests know";
        return false;
    }

    // Xvfb servers starting at the same moment can collide while compiling
    // their keymaps, and the loser exits; a later attempt succeeds.
    const int attempts = 5;
    char logName[] = "/tmp/movra-xvfb-XXXXXX";
    int log = mkostemp(logName, O_CLOEXEC);
    // The name goes at once, while the file lives on until its last descriptor closes, so nothing
    // stays in /tmp. If no file could be made, log is -1 and Xvfb's messages go to /dev/null.
    if (log >= 0)
        unlink(logName);
    bool started = false;
    for (int attempt = 0; attempt < attempts && !started; ++attempt) {
        // Emptied so that the error quotes the last attempt alone. The child shares this file
        // offset, so without the seek the next Xvfb would write behind a gap of zero bytes.
        if (log >= 0 && ftruncate(log, 0) == 0)
            lseek(log, 0, SEEK_SET);
        started = tryStartXvfb(xvfb, log, error);
        // The pause grows with each failure, 50 ms after the first and 250 ms after the fifth,
        // which gives a competing server time to finish.
        if (!started)
            sleepMs(pollStepMs * (attempt + 1) * 5);
    }
    if (!started && log >= 0) {
        char text[2048];
        // pread starts at the beginning whatever the shared offset is, and up to 2047 bytes of the
        // log are quoted.
        ssize_t n = pread(log, text, sizeof text - 1, 0);
        error += " (is the xvfb package installed?); its last attempt said:\n" +
                 std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (log >= 0)
        close(log);
    return started;
}

void stopXvfb(Xvfb &xvfb)
{
    // The test matters because kill with -1 would signal every process this one may signal. With
    // the fields reset below, a second call does nothing.
    if (xvfb.pid > 0)
        stopServerProcess(xvfb.pid);
    xvfb.pid = -1;
    // The directory goes only after the server has ended, since a running weston could still
    // create files there.
    if (!xvfb.runtimeDir.empty())
        removeDirectory(xvfb.runtimeDir);
    xvfb.runtimeDir.clear();
}

bool openDisplay(const std::string &name, _XDisplay *&display, std::string &error)
{
    // The handler belongs to the whole process, not to one display, so it also covers connections
    // opened elsewhere.
    XSetErrorHandler(ignoreError);
    display = XOpenDisplay(name.c_str());
    if (!display) {
        error = "cannot open display " + name;
        return false;
    }
    return true;
}

void closeDisplay(_XDisplay *&display)
{
    if (display)
        XCloseDisplay(display);
    // display is the caller's own pointer, so closing twice does no harm.
    display = nullptr;
}

bool findWindow(_XDisplay *display, const char *title, int timeoutMs, XWindowId &window)
{
    Clock::time_point deadline = deadlineAfter(timeoutMs);
    // At least one search is made, even with a timeout of 0, and window is left alone when none
    // succeeds.
    for (;;) {
        Window found = 0;
        if (findTitled(display, DefaultRootWindow(display), title, found)) {
            window = found;
            return true;
        }
        if (msLeft(deadline) == 0)
            return false;
        sleepMs(pollStepMs * 5);
    }
}

bool windowSize(_XDisplay *display, XWindowId window, int &width, int &height)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

bool readWindow(_XDisplay *display, XWindowId window, Image &image)
{
    int width, height;
    // If the window shrinks between the two requests, the area no longer fits inside it, XGetImage
    // fails and the result is false.
    return windowSize(display, window, width, height) &&
           readWindowArea(display, window, 0, 0, width, height, image);
}

bool readWindowArea(_XDisplay *display, XWindowId window, int left, int top, int width, int height,
                    Image &image)
{
    XImage *x = XGetImage(display, window, left, top, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // A null image means that the window is gone, is not viewable or does not contain the whole
    // area; image is then unchanged.
    if (!x)
        return false;
    const int redShift = lowestBit(x->red_mask), greenShift = lowestBit(x->green_mask),
              blueShift = lowestBit(x->blue_mask);
    // These are the largest values a channel can hold. A red mask of 0xf800 has shift 11 and
    // maximum 31, so a red of 16 becomes 16 * 255 / 31 = 131 and 31 becomes 255.
    const unsigned long redMax = x->red_mask >> redShift, greenMax = x->green_mask >> greenShift,
                        blueMax = x->blue_mask >> blueShift;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x0 = 0; x0 < width; ++x0) {
            unsigned long p = XGetPixel(x, x0, y);
            // Scaled to 8 bits a channel, whatever the visual's depth.
            uint32_t r = static_cast<uint32_t>(((p & x->red_mask) >> redShift) * 255 / redMax);
            uint32_t g =
                static_cast<uint32_t>(((p & x->green_mask) >> greenShift) * 255 / greenMax);
            uint32_t b = static_cast<uint32_t>(((p & x->blue_mask) >> blueShift) * 255 / blueMax);
            // Pixels are stored row by row from the top as 0xRRGGBB, whatever order the visual's
            // masks have.
            image.pixels[static_cast<size_t>(y) * width + x0] = r << 16 | g << 8 | b;
        }
    }
    XDestroyImage(x);
    return true;
}

bool sendCloseRequest(_XDisplay *display, XWindowId window)
{
    bool queued = queueCloseRequest(display, window);
    // XSync sends the queued event and waits until the server has processed it, though not until
    // the program has acted on it.
    XSync(display, False);
    return queued;
}

// The event is left for the caller to flush, which lets pressKeys place it among its key events.
// True means that it could be queued, not that the window obeyed.
bool queueCloseRequest(_XDisplay *display, XWindowId window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client has selected.
    return XSendEvent(display, window, False, NoEventMask, &event) != 0;
}

bool coverAndUncover(_XDisplay *display, XWindowId window)
{
    if (onXwayland()) {
        // Mapping the window again makes the server ask for its contents to be drawn, which
        // covering it would not do here.
        XUnmapWindow(display, window);
        XSync(display, False);
        XMapWindow(display, window);
        XSync(display, False);
        return true;
    }
    int width, height, x, y;
    Window child;
    Window root = DefaultRootWindow(display);
    // The cover is a child of the root window, so it needs the window's position in root
    // coordinates; the window's own x and y are relative to its parent.
    if (!windowSize(display, window, width, height) ||
        !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
        return false;
    XSetWindowAttributes attributes{};
    // override_redirect keeps a window manager from moving or framing the cover, which must lie
    // exactly over the window.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    Window cover = XCreateWindow(display, root, x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);
    // Destroying the cover uncovers the window, and the server then sends it an Expose event for
    // the area that was hidden.
    XDestroyWindow(display, cover);
    XSync(display, False);
    return true;
}
