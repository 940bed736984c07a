#!/usr/bin/env python3
"""Draws Kicklet.ico: one 32x32 icon in 16 colours (4 bits per pixel).

The picture is a disc with a note on it. Each character is a pixel: "." is
transparent, a hexadecimal digit is an index into the standard 16-colour
palette below. Run it to rewrite Kicklet.ico after changing the picture."""
import struct
import sys

PALETTE = [  # (red, green, blue)
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

PICTURE = """
................................
............88888888............
.........888777777778888........
.......88777ffffff7777788.......
......877ffffff77777777778......
.....87fffff77777777777e778.....
....87fff7777777777777ee7778....
...87ff77777777cccc77ee777778...
...8fff7777777cccccccee777778...
..87ff777777777ccccccc7777eee8..
..8ff7777777777c7ccccc777eee78..
.87ff7777777777c7777cc77eee7778.
.8ff77777777777c77888c8eee77778.
.8f777777777777c78000c0ee777778.
.8f777777777777c80...c8e7777778.
.8f777777777777c0.....0e7777778.
.8f777777777777c0.....07777778..
.8f7777777cccccc0.....07777778..
.8f77777eccccccc80...087777778..
.8777777ccccccccc80008777777778.
..877777ccccccccc88888777777778.
..87777eeccccccc77777777777778..
..877777eeccccc77777777777778...
...87777eee777777777777777788...
...8877777eee77777777777778.....
....8877777eee777777777778......
.....887777777777777777888......
......8887777777777778888.......
........88887777778888..........
...........8888888888...........
................................
................................
"""


def main(path):
    rows = [line for line in PICTURE.strip("\n").split("\n")]
    assert len(rows) == 32 and all(len(r) == 32 for r in rows), "picture must be 32x32"
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # DIB rows run bottom-up
        nibbles = [0 if c == "." else int(c, 16) for c in row]
        xor += bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, 32, 2))
        bits = 0
        for c in row:
            bits = (bits << 1) | (1 if c == "." else 0)
        mask += struct.pack(">I", bits)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 32, 32, 16, 0, 1, 4, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(directory + entry + image)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Kicklet.ico")
