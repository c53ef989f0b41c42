#!/usr/bin/env python3
"""Compares two pictures of the progress dialog, held at the same point of
the same extraction: one at 96 DPI and one at a higher DPI, SCALE times as
many pixels to the inch (the PNG files screenshots.sh saves).

Usage: check_dpi_shot.py PICTURE_96 PICTURE_SCALED SCALE

Checks, within a tenth of SCALE either way: the window and the meter are
SCALE times as wide and the meter as tall (the dialog follows its font);
the fill lies exactly inside the meter's sunken edge and covers the same
share of it (it follows the control's rectangle); the percentage is drawn
SCALE times as tall, whole within the meter and centred on it. Exits 1
with the failed checks listed."""
import struct
import sys
import zlib


def read_png(path):
    """(width, height, pixel(x, y) -> (r, g, b)) of an 8-bit RGB PNG whose
    rows are stored unfiltered, as xwd_to_png.py writes them."""
    data = open(path, 'rb').read()
    width, height, depth, kind = struct.unpack('>IIBB', data[16:26])
    if data[:8] != b'\x89PNG\r\n\x1a\n' or (depth, kind) != (8, 2):
        sys.exit(f'check_dpi_shot: {path} is no 8-bit RGB PNG file')
    chunks, at = b'', 8
    while at < len(data):
        length, name = struct.unpack('>I4s', data[at:at + 8])
        if name == b'IDAT':
            chunks += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(chunks)
    stride = 3 * width + 1
    if any(raw[y * stride] for y in range(height)):
        sys.exit(f'check_dpi_shot: {path} has filtered rows')

    def pixel(x, y):
        at = y * stride + 1 + 3 * x
        return tuple(raw[at:at + 3])

    return width, height, pixel


def coloured(rgb):
    return max(rgb) - min(rgb) > 60


def measure(path):
    """The window's width, the meter's inner rectangle, the fill's width
    and the percentage's rectangle, from one picture; or a fault."""
    width, height, pixel = read_png(path)
    # The fill: the one coloured area of the window's lower half (the
    # caption and its icon lie above).
    spots = [(x, y) for y in range(height // 2, height) for x in range(width)
             if coloured(pixel(x, y))]
    if not spots:
        return f'{path}: no filled meter found'
    left, right = min(x for x, _ in spots), max(x for x, _ in spots) + 1
    top, bottom = min(y for _, y in spots), max(y for _, y in spots) + 1
    fill = pixel(left, top)
    # The sunken edge runs above and to the left of the meter's inside in
    # one colour, and below it in another.
    edge = pixel(left - 1, top - 1)
    if edge == fill or any(pixel(left - 1, y) != edge for y in range(top - 1, bottom)):
        return f'{path}: the fill is not framed by the meter\'s edge on the left and top'
    inner_right = left
    while inner_right < width and pixel(inner_right, top - 1) == edge:
        inner_right += 1
    if inner_right < right or any(pixel(x, bottom) in (fill, edge) for x in range(left, right)):
        return f'{path}: the fill is not framed by the meter\'s edge on the right and bottom'
    # The percentage: light on the fill, dark on the rest.
    text = [(x, y) for y in range(top, bottom) for x in range(left, inner_right)
            if (min(pixel(x, y)) > 200 if x < right else max(pixel(x, y)) < 100)]
    if not text:
        return f'{path}: no percentage on the meter'
    return {
        'window width': width,
        'meter width': inner_right - left,
        'meter height': bottom - top,
        'fill share': (right - left) / (inner_right - left),
        'text height': max(y for _, y in text) + 1 - min(y for _, y in text),
        'text centre': (min(x for x, _ in text) + max(x for x, _ in text) + 1) / 2 - left,
        'text bottom': max(y for _, y in text) + 1 - top,
    }


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    scale = float(argv[3])
    shots = [measure(path) for path in argv[1:3]]
    faults = [shot for shot in shots if isinstance(shot, str)]
    if not faults:
        low, high = shots
        print('96 DPI:', low)
        print(f'x{scale:g}:', high)
        for key in ('window width', 'meter width', 'meter height', 'text height'):
            if abs(high[key] / low[key] - scale) > scale / 10:
                faults.append(f'{key} grew {high[key] / low[key]:.2f} times, not {scale:g}')
        if abs(high['fill share'] - low['fill share']) > 0.02:
            faults.append(f'the fill covers {high["fill share"]:.1%} of the meter, '
                          f'{low["fill share"]:.1%} at 96 DPI')
        for name, shot in zip(argv[1:3], shots):
            if abs(shot['text centre'] / shot['meter width'] - 0.5) > 0.1:
                faults.append(f'{name}: the percentage is not centred on the meter')
            if shot['text bottom'] >= shot['meter height']:
                faults.append(f'{name}: the percentage is cut off at the meter\'s bottom')
    for fault in faults:
        print('FAIL:', fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
