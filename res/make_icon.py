#!/usr/bin/env python3
"""Draws the application icon (res/icons/vantor-N.png) with no library but the standard one.

The picture: a dark blue rounded square with five green key bars of different heights
standing on a light base line, like keys caught at different depths of a stroke.
"""
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 4  # per axis, for smooth edges

TOP = (0x1C, 0x2E, 0x52)
BOTTOM = (0x12, 0x55, 0x6E)
BAR_TOP = (0x7C, 0xF0, 0x9C)
BAR_BOTTOM = (0x2B, 0xB5, 0x6A)
BASE = (0xE8, 0xF1, 0xF8)

# Bars in unit coordinates: (left, right, top); all stand on the base line.
BARS = ((0.17, 0.27, 0.40), (0.32, 0.42, 0.22), (0.47, 0.57, 0.50), (0.62, 0.72, 0.30), (0.77, 0.87, 0.58))
BASE_TOP, BASE_BOTTOM = 0.76, 0.81
BAR_BOTTOM_Y = 0.745


def in_rounded(x, y, left, top, right, bottom, r):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + r), right - r)
    cy = min(max(y, top + r), bottom - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def sample(x, y):
    """Colour and alpha of the picture at a unit point."""
    if not in_rounded(x, y, 0.02, 0.02, 0.98, 0.98, 0.18):
        return (0, 0, 0), 0.0
    if 0.13 <= x <= 0.91 and BASE_TOP <= y <= BASE_BOTTOM:
        return BASE, 1.0
    for left, right, top in BARS:
        if in_rounded(x, y, left, top, right, BAR_BOTTOM_Y + 0.05, 0.035) and y <= BAR_BOTTOM_Y:
            return mix(BAR_TOP, BAR_BOTTOM, (y - top) / (BAR_BOTTOM_Y - top)), 1.0
    return mix(TOP, BOTTOM, y), 1.0


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour, alpha = sample((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    r += colour[0] * alpha
                    g += colour[1] * alpha
                    b += colour[2] * alpha
                    a += alpha
            n = SAMPLES * SAMPLES
            if a > 0:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) +
                chunk(b"IEND", b""))


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icons")
    os.makedirs(folder, exist_ok=True)
    for size in SIZES:
        write_png(os.path.join(folder, "vantor-%d.png" % size), size, render(size))


if __name__ == "__main__":
    main()
