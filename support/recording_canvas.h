// A stand-in for the canvas that records every call instead of drawing, for
// tests that run commands without a window. Linking recording_canvas.cpp
// takes the place of the real canvas.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct CanvasCall {
    std::string what; // "rect", "clear", "present" or "setup"
    std::vector<int> args;
    bool operator==(const CanvasCall &other) const
    {
        return what == other.what && args == other.args;
    }
};

std::ostream &operator<<(std::ostream &out, const CanvasCall &call);

// Everything drawn since the last takeCanvasCalls, in order; clears the record.
std::vector<CanvasCall> takeCanvasCalls();

CanvasCall rectCall(int x1, int y1, int x2, int y2, int r, int g, int b);
CanvasCall clearCall();
CanvasCall presentCall();
