#!/usr/bin/env python3
"""A VNC viewer's look at movra:
python3 tests/vnc_view.py [--second-viewer] PORT PICTURE.png X Y

Connects to a VNC server on localhost PORT as a viewer does (RFB 3.8, no
authentication, raw pixels, sharing the desktop with other viewers), and
reads the whole screen until the region whose top left is at (X, Y) shows
PICTURE pixel for pixel: movra's window, wherever the X server placed it
(its position comes from the X server, which a viewer cannot ask). With
--second-viewer, a second viewer then connects asking for exclusive access,
as TigerVNC's vncviewer does unless told to share, and must see the picture
too; then the first must still be connected and see it. Exits 0 once every
viewer has seen it, 1 if one does not within 30 s (saying how many pixels
differ), 2 on a protocol error or a lost connection. Standard library only.
"""
import socket
import struct
import sys
import time
import zlib

DEADLINE_S = 30  # for the picture to appear to a viewer
READ_TIMEOUT_S = 10  # for any one reply of the server


def png_pixels(path):
    """The (width, height, rows) of an 8-bit RGB or RGBA PNG, rows as lists of
    (r, g, b) tuples."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            if depth != 8 or colour not in (2, 6) or chunk[12] != 0:
                sys.exit(f"{path}: only 8-bit RGB or RGBA PNGs, not interlaced")
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    raw = zlib.decompress(idat)
    step = 3 if colour == 2 else 4
    stride = width * step
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + guess) & 255
        rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def read_exactly(sock, n):
    out = bytearray()
    while len(out) < n:
        part = sock.recv(n - len(out))
        if not part:
            raise ConnectionError("the VNC server closed the connection")
        out += part
    return bytes(out)


def connect(port, shared):
    """A viewer's connection, handshake done: (socket, width, height). A
    viewer that is not shared asks the server to disconnect every other."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=READ_TIMEOUT_S)
    version = read_exactly(sock, 12)
    if not version.startswith(b"RFB 003."):
        raise ConnectionError(f"not a VNC server: {version!r}")
    sock.sendall(b"RFB 003.008\n")
    count = read_exactly(sock, 1)[0]
    if count == 0:
        reason = read_exactly(sock, struct.unpack(">I", read_exactly(sock, 4))[0])
        raise ConnectionError(f"refused: {reason.decode(errors='replace')}")
    types = read_exactly(sock, count)
    if 1 not in types:
        raise ConnectionError(f"the server wants authentication (types {list(types)})")
    sock.sendall(b"\x01")
    if struct.unpack(">I", read_exactly(sock, 4))[0] != 0:
        raise ConnectionError("the server refused a viewer without authentication")
    sock.sendall(b"\x01" if shared else b"\x00")
    width, height = struct.unpack(">HH", read_exactly(sock, 4))
    read_exactly(sock, 16)  # the server's pixel format, replaced below
    read_exactly(sock, struct.unpack(">I", read_exactly(sock, 4))[0])  # the desktop's name
    # 32 bits a pixel, little-endian, 8 bits each of red, green and blue.
    pixel_format = struct.pack(">BBBBHHHBBB3x", 32, 24, 0, 1, 255, 255, 255, 16, 8, 0)
    sock.sendall(b"\x00\x00\x00\x00" + pixel_format)
    sock.sendall(struct.pack(">BxHi", 2, 1, 0))  # raw encoding only
    return sock, width, height


def read_screen(sock, width, height):
    """The whole screen, as rows of 0xRRGGBB values."""
    sock.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, width, height))
    screen = [[0] * width for _ in range(height)]
    while True:
        kind = read_exactly(sock, 1)[0]
        if kind == 2:  # bell
            continue
        if kind == 3:  # the server's clipboard
            read_exactly(sock, 3)
            read_exactly(sock, struct.unpack(">I", read_exactly(sock, 4))[0])
            continue
        if kind != 0:
            raise ConnectionError(f"unexpected message {kind} from the server")
        read_exactly(sock, 1)
        (rectangles,) = struct.unpack(">H", read_exactly(sock, 2))
        for _ in range(rectangles):
            x, y, w, h, encoding = struct.unpack(">HHHHi", read_exactly(sock, 12))
            if encoding != 0:
                raise ConnectionError(f"encoding {encoding}, not the raw pixels asked for")
            data = read_exactly(sock, w * h * 4)
            for row in range(h):
                values = struct.unpack_from(f"<{w}I", data, row * w * 4)
                screen[y + row][x:x + w] = [v & 0xFFFFFF for v in values]
        return screen


def watch(sock, screen_size, want, at, who, picture):
    """Reads the screen until the region at `at` is `want`: True once it is,
    False (saying what differs) if it is not within DEADLINE_S."""
    width, height = len(want[0]), len(want)
    x0, y0 = at
    deadline = time.monotonic() + DEADLINE_S
    while True:
        screen = read_screen(sock, *screen_size)
        differ = [(x, y) for y in range(height) for x in range(width)
                  if screen[y0 + y][x0 + x] != want[y][x]]
        if not differ:
            print(f"{who} sees {picture} ({width} x {height}) at ({x0}, {y0}) "
                  f"on a {screen_size[0]} x {screen_size[1]} screen")
            return True
        if time.monotonic() > deadline:
            x, y = differ[0]
            print(f"after {DEADLINE_S} s {who} still sees {len(differ)} pixels that "
                  f"differ from {picture} at ({x0}, {y0}): its ({x}, {y}), the screen's "
                  f"({x0 + x}, {y0 + y}), is {screen[y0 + y][x0 + x]:06x}, "
                  f"not {want[y][x]:06x}", file=sys.stderr)
            return False
        time.sleep(0.5)


def main():
    args = sys.argv[1:]
    second = args[:1] == ["--second-viewer"]
    if second:
        args = args[1:]
    if len(args) != 4:
        sys.exit("usage: python3 tests/vnc_view.py [--second-viewer] PORT PICTURE.png X Y")
    port, picture, at = int(args[0]), args[1], (int(args[2]), int(args[3]))
    width, height, rows = png_pixels(picture)
    want = [[r << 16 | g << 8 | b for r, g, b in row] for row in rows]
    who = f"a VNC viewer on port {port}"
    try:
        sock, screen_width, screen_height = connect(port, shared=True)
        size = (screen_width, screen_height)
        if at[0] < 0 or at[1] < 0 or at[0] + width > screen_width or at[1] + height > screen_height:
            raise ConnectionError(f"a screen of {screen_width} x {screen_height} cannot hold "
                                  f"{width} x {height} at {at}")
        if not watch(sock, size, want, at, who, picture):
            return 1
        if not second:
            return 0
        other, *_ = connect(port, shared=False)
        if not watch(other, size, want, at, "a second viewer, asking for exclusive access,",
                     picture):
            return 1
        try:
            seen = watch(sock, size, want, at, "the first viewer, still connected,", picture)
        except (OSError, ConnectionError) as error:
            raise ConnectionError("the first viewer lost its connection when a second asked "
                                  f"for exclusive access: {error}")
        return 0 if seen else 1
    except (OSError, ConnectionError, struct.error) as error:
        print(f"VNC: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
