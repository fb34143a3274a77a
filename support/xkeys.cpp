// Key presses through XTest, apart from the rest of the X part, so that a
// program that only reads windows back (movra-shot) needs libX11 alone.
#include "xserver.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

bool pressKeys(_XDisplay *display, XWindowId window, const std::vector<std::string> &keys)
{
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
        return false;
    std::vector<KeyCode> codes; // 0 for the close button
    for (const std::string &key : keys) {
        KeySym sym = key == closeInput ? NoSymbol : XStringToKeysym(key.c_str());
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (!code && key != closeInput)
            return false;
        codes.push_back(code);
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    for (KeyCode code : codes) {
        if (code)
            XTestFakeKeyEvent(display, code, True, CurrentTime);
        else if (!queueCloseRequest(display, window))
            return false;
    }
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        if (*code)
            XTestFakeKeyEvent(display, *code, False, CurrentTime);
    }
    XSync(display, False);
    return true;
}
