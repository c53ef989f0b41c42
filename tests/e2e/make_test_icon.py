#!/usr/bin/env python3
"""Writes an icon file for the tests of the installer's identity: a 16x16
image as a 32-bit bitmap, and a 48x48 and a 256x256 image as PNG files,
each filled with one colour (given as RRGGBB, so that two icons differ).

Usage: make_test_icon.py OUTPUT [RRGGBB]
"""
import struct
import sys
import zlib


def bitmap(size, rgb):
    """A BITMAPINFOHEADER-led 32-bit image with its AND mask, as icons hold them."""
    red, green, blue = rgb
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes([blue, green, red, 255]) * (size * size)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def png(size, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\x00" + bytes(rgb) * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    output = sys.argv[1]
    colour = sys.argv[2] if len(sys.argv) > 2 else "2060C0"
    rgb = tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))
    images = [(16, 32, bitmap(16, rgb)), (48, 32, png(48, rgb)), (256, 32, png(256, rgb))]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, image in images:
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(image), offset)
        offset += len(image)
    data += b"".join(image for _, _, image in images)
    with open(output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
