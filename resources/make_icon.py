#!/usr/bin/env python3
"""Draws the installer's icon: an open box with an arrow pointing into it.

Writes stub.ico with a 32x32 and a 16x16 image, 16 colours (4 bits per
pixel) each. The output depends on nothing but this script, so running it
again gives the same bytes.

Usage: make_icon.py [output path]   (default: stub.ico next to this script)
"""
import os
import struct
import sys

# The 16 standard colours, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, DARK_GREEN, OLIVE, YELLOW, LIME = 0, 2, 3, 11, 10
CLEAR = None  # transparent


def draw(size):
    """Returns rows top to bottom of palette indices (or CLEAR)."""
    s = size
    pixels = [[CLEAR] * s for _ in range(s)]

    def put(x, y, colour):
        if 0 <= x < s and 0 <= y < s:
            pixels[y][x] = colour

    # The box: a front face with an outline, and two open flaps on top.
    left, right = round(s * 0.12), round(s * 0.88) - 1
    top, bottom = round(s * 0.50), s - 2
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            edge = x in (left, right) or y in (top, bottom)
            put(x, y, BLACK if edge else YELLOW if y < top + s // 8 else OLIVE)
    flap = max(2, s // 8)
    for i in range(flap + 1):
        # Left flap leans out to the left, right flap to the right.
        for x in range(left - i, left - i + s // 4):
            put(x, top - i, BLACK if i == flap or x == left - i else YELLOW)
        for x in range(right + i - s // 4 + 1, right + i + 1):
            put(x, top - i, BLACK if i == flap or x == right + i else YELLOW)

    # The arrow: a shaft from the top and a head that reaches into the box.
    centre = s // 2
    half_shaft = max(1, s // 10)
    head_top = round(s * 0.36)
    tip = round(s * 0.70)
    for y in range(1, head_top):
        for x in range(centre - half_shaft, centre + half_shaft):
            edge = x in (centre - half_shaft, centre + half_shaft - 1) or y == 1
            put(x, y, DARK_GREEN if edge else LIME)
    for y in range(head_top, tip + 1):
        half = (tip - y) * (s // 4) // max(1, tip - head_top) + 1
        for x in range(centre - half, centre + half):
            edge = x in (centre - half, centre + half - 1) or y in (head_top, tip)
            put(x, y, DARK_GREEN if edge else LIME)
    return pixels


def row_bytes(bits_per_pixel, width):
    return (bits_per_pixel * width + 31) // 32 * 4


def image_bytes(size):
    pixels = draw(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    colour_rows, mask_rows = [], []
    for row in reversed(pixels):  # bitmaps are stored bottom row first
        colour = bytearray(row_bytes(4, size))
        mask = bytearray(row_bytes(1, size))
        for x, value in enumerate(row):
            if value is None:
                mask[x // 8] |= 0x80 >> (x % 8)
                value = 0
            colour[x // 2] |= value << (4 if x % 2 == 0 else 0)
        colour_rows.append(bytes(colour))
        mask_rows.append(bytes(mask))
    return header + palette + b''.join(colour_rows) + b''.join(mask_rows)


def icon_file(sizes):
    images = [image_bytes(size) for size in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b''.join(images)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), 'stub.ico')
    with open(path, 'wb') as f:
        f.write(icon_file([32, 16]))


if __name__ == '__main__':
    main()
