/*
 * Builds canvas calls as plain values and prints one as its name and space-separated arguments, so
 * clearCall() prints just "clear".
 */
#include "canvas_calls.h"

std::ostream &operator<<(std::ostream &out, const CanvasCall &call)
{
    out << call.what;
    for (int a : call.args)
        out << ' ' << a;
    return out;
}

CanvasCall rectCall(int x1, int y1, int x2, int y2, int r, int g, int b)
{
    return {"rect", {x1, y1, x2, y2, r, g, b}};
}
CanvasCall clearCall() { return {"clear", {}}; }
CanvasCall presentCall() { return {"present", {}}; }
