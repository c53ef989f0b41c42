#!/usr/bin/env python3
"""Writes the example product's chime: a short C major chord, 16-bit PCM stereo
at 22050 Hz, each note placed a little differently between left and right and
the whole fading out. Always the same bytes, so the file can be regenerated
and compared.

Usage: make-chime.py [OUTPUT]   (default: product/data/sounds/chime.wav beside this script)
"""
import math
import os
import struct
import sys

RATE = 22050
FRAMES = 10000          # a little under half a second, about 40 KB of samples
# (frequency in Hz, weight, pan: 0 = left only, 1 = right only)
NOTES = [(523.25, 0.45, 0.30), (659.26, 0.35, 0.55), (783.99, 0.30, 0.75)]
PEAK = 0.6 * 32767


def samples():
    for n in range(FRAMES):
        t = n / RATE
        attack = min(1.0, n / 220.0)                 # 10 ms, no click at the start
        fade = (1.0 - n / FRAMES) ** 2               # down to silence at the end
        left = right = 0.0
        for freq, weight, pan in NOTES:
            v = weight * math.sin(2.0 * math.pi * freq * t)
            left += v * (1.0 - pan)
            right += v * pan
        gain = PEAK * attack * fade
        yield round(left * gain), round(right * gain)


def wav_bytes():
    data = b"".join(struct.pack("<hh", l, r) for l, r in samples())
    channels, bits = 2, 16
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 1, channels, RATE, RATE * block, block, bits)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE"
            + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"data" + struct.pack("<I", len(data)) + data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "product", "data", "sounds", "chime.wav")
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    with open(out, "wb") as f:
        f.write(wav_bytes())


if __name__ == "__main__":
    main()
