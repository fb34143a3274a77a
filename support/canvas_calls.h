// Canvas calls as data: what the command set asks of the canvas, for the
// recording canvas, the rules model, the framing table and the picture
// model to compare.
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

CanvasCall rectCall(int x1, int y1, int x2, int y2, int r, int g, int b);
CanvasCall clearCall();
CanvasCall presentCall();
