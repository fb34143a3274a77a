#!/usr/bin/env python3
"""Bouncing balls on a movra canvas, with nothing but the standard library.

Each frame is drawn into the back buffer and shown whole with "F":

    examples/bounce.py [--host HOST] [--port PORT] [--frames N]
"""
import argparse
import math
import socket
import time

SIZE = 512          # canvas pixels on each side
FRAME_SECONDS = 1 / 50


def disc(cx, cy, radius, colour):
    """One rectangle per row of canvas pixels inside the circle."""
    r, g, b = colour
    lines = []
    for dy in range(-radius, radius + 1):
        half = int(math.sqrt(radius * radius - dy * dy))
        lines.append(f"R {cx - half} {cy + dy} {cx + half} {cy + dy} {r} {g} {b}\n")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="localhost")
    parser.add_argument("--port", type=int, default=3124)
    parser.add_argument("--frames", type=int, default=500)
    args = parser.parse_args()

    balls = [  # x, y, dx, dy, radius, colour
        [100.0, 120.0, 3.1, 2.3, 40, (230, 60, 50)],
        [300.0, 200.0, -2.2, 3.7, 28, (60, 200, 90)],
        [200.0, 380.0, 4.0, -1.6, 52, (70, 110, 240)],
    ]
    with socket.create_connection((args.host, args.port), timeout=10) as sock:
        for frame in range(args.frames):
            shade = 20 + frame % 100 // 10
            lines = ["C\n", f"R 0 0 {SIZE - 1} {SIZE - 1} {shade} {shade} {shade + 10}\n"]
            for ball in balls:
                x, y, dx, dy, radius, colour = ball
                lines += disc(int(x), int(y), radius, colour)
                if not radius <= x + dx < SIZE - radius:
                    ball[2] = -dx
                if not radius <= y + dy < SIZE - radius:
                    ball[3] = -dy
                ball[0] += ball[2]
                ball[1] += ball[3]
            lines.append("F\n")
            sock.sendall("".join(lines).encode())
            time.sleep(FRAME_SECONDS)


if __name__ == "__main__":
    main()
