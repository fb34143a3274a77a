// The program's only Xlib calls, so only this file links libX11: SDL hands
// over its X display and window (SDL_GetWMInfo), but neither SDL 1.2 nor
// sdl12-compat reports the window's destruction. Xlib turns each X error
// into an XErrorEvent through its connection's converter for that error
// code (XESetWireToError), which can drop it, and then hands it to the one
// process-wide handler, which SDL sets and puts back as it likes and whose
// default ends the process with X's own message. The watch sets the
// converters of every code on SDL's connections and on its own, so that it
// sees the errors first even while SDL shuts down, and a handler that ends
// the program for an error about the window.
#include "window_watch.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>

#include "protocol.h"

using WireToError = Bool (*)(Display *, XErrorEvent *, xError *);

// The error codes a converter can be set for: one byte's worth.
constexpr int errorCodes = 256;

// GLX's errors that name the drawable or the current window, by their
// numbers among GLX's errors. Their resource is not the window: a swap on a
// destroyed window fails with GLXBadCurrentWindow under zink, for one.
constexpr int glxWindowErrors[] = {
    2,  // GLXBadDrawable
    5,  // GLXBadCurrentWindow
    11, // GLXBadCurrentDrawable
    12, // GLXBadWindow
};

// What the converters and the handler need on one connection. Xlib keeps it
// among the connection's extension data and frees it with the connection.
struct Hook {
    WindowWatch *watch;
    WireToError previous[errorCodes]; // the converters before the watch's
    XErrorHandler previousHandler;    // the handler before the watch's
    int glxRequest;                   // GLX's major opcode, 0 without GLX
    int glxFirstError;                // the code of GLX's first error
};

// Whether the error is about the window.
static bool aboutWindow(const Hook &hook, const xError &error)
{
    const WindowWatch &watch = *hook.watch;
    if (error.resourceID == watch.windows[0] || error.resourceID == watch.windows[1])
        return true;
    if (hook.glxRequest == 0 || error.majorCode != hook.glxRequest)
        return false;
    for (int glxError : glxWindowErrors)
        if (error.errorCode == hook.glxFirstError + glxError)
            return true;
    return false;
}

static int freeHook(XExtData *data)
{
    free(data->private_data);
    return 0;
}

static Hook *hookOf(Display *display)
{
    XEDataObject object;
    object.display = display;
    for (XExtData *data = *XEHeadOfExtensionList(object); data; data = data->next)
        if (data->free_private == freeHook)
            return reinterpret_cast<Hook *>(data->private_data);
    return nullptr;
}

// Takes the events that have come on the watch's connection. Where none is
// queued or waiting, that costs one poll of the connection: XPending alone
// tries to read from it twice.
static void takeEvents(WindowWatch &watch)
{
    pollfd waiting = {ConnectionNumber(watch.display), POLLIN, 0};
    if (XEventsQueued(watch.display, QueuedAlready) == 0 && poll(&waiting, 1, 0) == 0)
        return;
    while (XPending(watch.display)) {
        XEvent event;
        XNextEvent(watch.display, &event);
        if (event.type == DestroyNotify && event.xdestroywindow.window == watch.windows[0])
            watch.destroyed = true;
    }
}

// What happened to the window, for the report.
static const char *lossOf(WindowWatch &watch)
{
    if (watch.destroyed)
        return "Destroyed by Another X Client";
    snprintf(watch.why, sizeof watch.why, "X Error: %s", watch.error);
    return watch.why;
}

// The converter for every error code: false drops the error. The first
// error about the window goes on to the handler, which ends the program;
// any error after it is dropped, since SDL's shutdown names the window
// again. An error about another resource goes on as before.
static Bool takeError(Display *display, XErrorEvent *event, xError *error)
{
    Hook *hook = hookOf(display);
    if (!hook)
        return True;
    WindowWatch &watch = *hook->watch;
    if (watch.ending)
        return False;
    if (aboutWindow(*hook, *error)) {
        watch.ending = watch.failed = true;
        return True;
    }
    const WireToError previous = hook->previous[error->errorCode];
    return previous ? previous(display, event, error) : True;
}

// The process-wide handler. For the error about the window it ends the
// process at once, with the report and status 1, where Xlib's default would
// with its own message: the OpenGL driver cannot go on after such an error
// (Mesa's software renderers draw with the sizes of a failed request), and
// SDL cannot be shut down from within Xlib. Nor are exit's handlers run:
// they shut the OpenGL driver down, and zink's waits for ever for a thread
// of its own here. The kernel closes the connections and the sockets. Other
// errors go to the handler before.
static int endForWindow(Display *display, XErrorEvent *event)
{
    Hook *hook = hookOf(display);
    if (!hook)
        return 0;
    if (!hook->watch->failed)
        return hook->previousHandler ? hook->previousHandler(display, event) : 0;
    WindowWatch &watch = *hook->watch;
    if (display == watch.display) {
        // The watch's only request about the window, its events' selection,
        // failed: the window was gone before it.
        watch.destroyed = true;
    } else if (watch.display) {
        // The error can come on SDL's connection before the event on the
        // watch's: once the server has answered there, it has sent the
        // event of a destruction that came before the failed request.
        XSync(watch.display, False);
        takeEvents(watch);
    }
    XGetErrorText(display, event->error_code, watch.error, sizeof watch.error);
    printf("%s - %s.\n", protocol::windowLost, lossOf(watch));
    fflush(stdout);
    _exit(1);
}

// Sets the watch's converters on the connection.
static bool hookErrors(Display *display, WindowWatch &watch, XErrorHandler previousHandler)
{
    // A number of its own among the connection's extensions, for its data.
    XExtCodes *codes = XAddExtension(display);
    XExtData *data = static_cast<XExtData *>(calloc(1, sizeof(XExtData)));
    Hook *hook = static_cast<Hook *>(calloc(1, sizeof(Hook)));
    if (!codes || !data || !hook) {
        free(data);
        free(hook);
        return false;
    }
    hook->watch = &watch;
    hook->previousHandler = previousHandler;
    int firstEvent = 0;
    if (!XQueryExtension(display, "GLX", &hook->glxRequest, &firstEvent, &hook->glxFirstError))
        hook->glxRequest = 0;
    data->number = codes->extension;
    data->free_private = freeHook;
    data->private_data = reinterpret_cast<XPointer>(hook);
    XEDataObject object;
    object.display = display;
    XAddToExtensionList(XEHeadOfExtensionList(object), data);
    for (int code = 0; code < errorCodes; ++code)
        hook->previous[code] = XESetWireToError(display, code, takeError);
    return true;
}

void watchWindow(WindowWatch &watch)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11)
        return;
    Display *own = XOpenDisplay(DisplayString(info.info.x11.display));
    if (!own)
        return;
    watch.windows[0] = info.info.x11.window;
    // SDL 2 names no window manager's window.
    watch.windows[1] = info.info.x11.wmwindow ? info.info.x11.wmwindow : watch.windows[0];
    // SDL 1.2 draws over a connection of its own, the graphics display.
    Display *sdl = info.info.x11.display, *graphics = info.info.x11.gfxdisplay;
    const XErrorHandler previousHandler = XSetErrorHandler(endForWindow);
    if (!hookErrors(sdl, watch, previousHandler) ||
        (graphics && graphics != sdl && !hookErrors(graphics, watch, previousHandler)) ||
        !hookErrors(own, watch, previousHandler)) {
        XCloseDisplay(own);
        return;
    }
    watch.display = own;
    // Each client selects its own events: SDL's stay as they are. On a
    // window destroyed already the request fails, which ends the program.
    XSelectInput(own, watch.windows[0], StructureNotifyMask);
    XFlush(own);
}

const char *windowLoss(WindowWatch &watch)
{
    if (!watch.display)
        return nullptr;
    takeEvents(watch);
    if (!watch.destroyed)
        return nullptr;
    watch.ending = true;
    return lossOf(watch);
}

void endWatch(WindowWatch &watch)
{
    if (watch.display)
        XCloseDisplay(watch.display);
    watch.display = nullptr;
}
