#!/usr/bin/env python3
"""Draws the report window's 48 x 48 picture: an orange warning triangle with
an exclamation mark, anti-aliased by 4 x 4 supersampling. Writes report.png."""
import struct
import sys
import zlib

SIZE = 48
SUB = 4


def inside_triangle(x, y):
    # Rounded-looking triangle: apex at top centre, base near the bottom.
    top, bottom, half = 4.0, 44.0, 22.0
    if y < top or y > bottom:
        return False
    w = half * (y - top) / (bottom - top)
    return abs(x - 24.0) <= w


def in_mark(x, y):
    # The bar and the dot of the exclamation mark.
    if 16.0 <= y <= 32.0:
        w = 2.6 - (y - 16.0) * 0.06
        return abs(x - 24.0) <= w
    return (x - 24.0) ** 2 + (y - 37.5) ** 2 <= 2.7 ** 2


def pixel(px, py):
    cover = mark = 0
    for sy in range(SUB):
        for sx in range(SUB):
            x = px + (sx + 0.5) / SUB
            y = py + (sy + 0.5) / SUB
            if inside_triangle(x, y):
                cover += 1
                if in_mark(x, y):
                    mark += 1
    n = SUB * SUB
    if cover == 0:
        return (0, 0, 0, 0)
    # Vertical gradient from light to deep orange, dark brown mark.
    t = py / SIZE
    base = (int(255 - 10 * t), int(178 - 60 * t), int(40 - 30 * t))
    ink = (60, 32, 8)
    f = mark / cover
    rgb = tuple(int(b * (1 - f) + k * f) for b, k in zip(base, ink))
    return rgb + (int(255 * cover / n),)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    rows = b""
    for y in range(SIZE):
        rows += b"\0" + b"".join(bytes(pixel(x, y)) for x in range(SIZE))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "report.png")
