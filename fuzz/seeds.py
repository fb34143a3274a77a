#!/usr/bin/env python3
"""Writes the hand-written seed corpora of the fuzz targets: python3 fuzz/seeds.py

framing_fuzz reads its input as a script (fuzz/framing_script.h): marker
bytes taken from the end of the input choose each step, and the bytes of
each receive come from the front. A marker below 2 ends the client with a
receive error, 2..5 with the end of the stream, 6..9 is a poll that times
out (6 also denies the client a socket set, 7 fails to add it to one),
10..199 a receive of marker - 9 bytes, 200..255 one of (marker - 199) * 700
bytes.

The cases of tests/framing_cases.txt become seeds too, at build time, by
the support library's reader of the table (fuzz/framing_seeds.cpp)."""
import os

here = os.path.dirname(os.path.abspath(__file__))


def script(clients):
    """clients: lists of steps, ("recv", bytes) | ("idle",) | ("noset",) |
    ("notadded",) | ("end",) | ("error",)."""
    front, markers = b"", []
    for steps in clients:
        for step in steps:
            if step[0] == "recv":
                data = step[1]
                while data:
                    piece, data = data[:190], data[190:]
                    front += piece
                    markers.append(9 + len(piece))
            elif step[0] == "idle":
                markers.append(8)
            elif step[0] == "noset":
                markers.append(6)
            elif step[0] == "notadded":
                markers.append(7)
            elif step[0] == "end":
                markers.append(2)
            else:
                markers.append(0)
    return front + bytes(reversed(markers))


def one(data, end="end"):
    return [[("recv", data), (end,)]]


framing = {
    "drawing": one(b"C\nR 10 10 20 20 255 0 0\nP 5 6 7 8 9\nF\n"),
    "reports": one(b"P 10 20 255 0\nR 1 2 3 4 5 6\np 1 2 3 4 5\n X\x1b[31m\x7f\n"),
    "scan_forms": one(b"Pixel +1 -2 300 -5 0x1\nP10 20 30 40 50 60\nR\t1\v2\f3 4 5 6 7 x\n"
                      b"P 99999999999 -99999999999 4294967297 1 1\nP 1 2 3 4 -\n"),
    "too_long_then_error": one(b"R" * 511, "error"),
    "unfinished_then_error": one(b"R 1 2 3", "error"),
    "split_receives": [[("recv", b"R 1"), ("idle",), ("recv", b" 2 3 4 5 6 7\r"),
                        ("recv", b"\nC"), ("end",)]],
    "two_clients": [[("recv", b"P 1 1 1 1 1\nR 2"), ("end",)],
                    [("recv", b" 2 2 2 2 2 2\nF\n"), ("error",)]],
    "drop_then_next": [[("recv", b"x" * 600), ("end",)], [("recv", b"C\nF\n"), ("end",)]],
    "no_socket_set": [[("noset",), ("recv", b"C\n"), ("end",)], [("recv", b"F\n"), ("end",)]],
    "not_added": [[("recv", b"C\n"), ("notadded",), ("end",)], [("recv", b"F\n"), ("end",)]],
}

arguments = {
    # Two ints of starting size, then the argument count (from the end),
    # then NUL-free strings each ended by a backslash and a non-backslash.
    "sizes": b"640\\ 480\\ ",
    "hex_octal": b"0x280\\ 010\\ ",
    "words": b"wide\\ -0x\\ ",
}


# The parser target takes three bytes from the end: the last odd for a
# rectangle's seven integers, even for a pixel's five; before it the place
# among plain commands (its low six bits the place in the reader's block,
# the top two the terminator: LF, CR, NUL), and before that the run the
# reader reads at once (its low five bits, less one; its top bit set for
# more plain commands after).
def parser_seed(text, rectangle, place=0, run=31):
    return text + bytes([run, place, 1 if rectangle else 0])


parser = {
    "pixel": parser_seed(b"P 10 20 255 0 0", False),
    "rectangle_words": parser_seed(b"Rect -100 -100 1000 1000 255 255 255 and more", True),
    "signs_and_spaces": parser_seed(b"P\t+1\v-2\f300 -5 0x1", False),
    "overflow": parser_seed(b"R 99999999999 -9223372036854775809 4294967297 2147483648 -0 +7 9",
                            True),
    "short": parser_seed(b"R 1 2 3 4 5 6 - 7", True),
    # Zero runs, and 18 and 19 significant digits on either side of 2^63.
    "leading_zeros": parser_seed(b"R 0000000999999999999999999 -0009223372036854775808 "
                                 b"00009223372036854775807 09223372036854775808 "
                                 b"1000000000000000000 "
                                 b"+000000000000000000000000000000000000000001 -00", True),
    # The plain form at the end of a block, with a carriage return, and
    # more plain commands after it.
    "plain_at_block_end": parser_seed(b"P 1234 5678 9 10 11", False, 64 + 60, 128),
    "plain_rectangle_nul": parser_seed(b"R 1111 2222 3333 4444 5555 6666 7777", True,
                                       64 * 2 + 37, 128 + 31),
    "five_digits": parser_seed(b"P 12345 1 2 3 4", False, 50),
    # Bytes beside the digits and those whose low seven bits are a digit or
    # a space, in a rectangle the shuffles gather across two sources, and
    # digits in the letter's word.
    "near_digits": parser_seed(b"R 1111 2222 3333 4:44 5555 6\xb566 7777", True, 20),
    "word_digits": parser_seed(b"P12 3 4 5 6 7", False, 30),
}


def write(directory, cases):
    os.makedirs(directory, exist_ok=True)
    for name, data in cases.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


write(os.path.join(here, "corpus", "framing"), {k: script(v) for k, v in framing.items()})
write(os.path.join(here, "corpus", "parser"), parser)
# The argument target takes its integers from the end: 8 bytes of start
# sizes and one byte of count (3 asks for two arguments).
write(os.path.join(here, "corpus", "arguments"),
      {k: v + b"\x03" + b"\x00\x02\x00\x00" + b"\x00\x02\x00\x00" for k, v in arguments.items()})
