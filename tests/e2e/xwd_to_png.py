#!/usr/bin/env python3
"""Converts an X window dump (as `xwd` writes it) of a true-colour screen into
a PNG file, optionally cropped to a rectangle.

Usage: xwd_to_png.py DUMP PNG [LEFT TOP RIGHT BOTTOM]
The rectangle is in the dump's pixel coordinates, right and bottom exclusive,
and is clipped to the image. Only the standard library is used."""
import struct
import sys
import zlib

HEADER_FIELDS = 25  # 32-bit big-endian fields before the window name
Z_PIXMAP = 2


def read_dump(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">%dI" % HEADER_FIELDS, data[: 4 * HEADER_FIELDS])
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual_class,
     red_mask, green_mask, blue_mask, _bits_per_rgb, _entries, colours) = fields[:20]
    if version != 7 or pixmap_format != Z_PIXMAP or bits_per_pixel not in (24, 32):
        sys.exit("xwd_to_png: only true-colour dumps of 24 or 32 bits a pixel are read")
    start = header_size + 12 * colours
    pixels = data[start: start + bytes_per_line * height]
    if len(pixels) < bytes_per_line * height:
        sys.exit("xwd_to_png: the dump is cut short")
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        top = mask >> shift
        return shift, top

    channels = [channel(m) for m in (red_mask, green_mask, blue_mask)]

    def row(y, left, right):
        line = pixels[y * bytes_per_line: (y + 1) * bytes_per_line]
        out = bytearray()
        for x in range(left, right):
            value = int.from_bytes(line[x * step: x * step + step], order)
            for shift, top in channels:
                out.append(((value >> shift) & top) * 255 // top)
        return bytes(out)

    return width, height, row


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + r for r in rows)
    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def main(argv):
    if len(argv) not in (3, 7):
        sys.exit(__doc__)
    width, height, row = read_dump(argv[1])
    left, top, right, bottom = 0, 0, width, height
    if len(argv) == 7:
        left, top, right, bottom = (int(v) for v in argv[3:7])
        left, top = max(left, 0), max(top, 0)
        right, bottom = min(right, width), min(bottom, height)
        if left >= right or top >= bottom:
            sys.exit("xwd_to_png: the rectangle lies outside the image")
    rows = [row(y, left, right) for y in range(top, bottom)]
    write_png(argv[2], right - left, bottom - top, rows)


if __name__ == "__main__":
    main(sys.argv)
