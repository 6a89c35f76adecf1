#!/usr/bin/env python3
"""Draws the UI plug-in's own images: the PNG page images 101-118 and 3640
and the bitmaps 101, 102 and 3097, simple flat pictures in the model's
colours. Run from the repository root; writes into ui/images/."""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "ui", "images")


def png(path, width, height, pixel):
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def bmp(path, width, height, pixel):
    stride = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\x00" * (stride - len(row))
        data += row
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + data)


def badge(hue):
    # A rounded square of one colour with a light frame, on transparency.
    def pixel(x, y):
        inside = 2 <= x < 30 and 2 <= y < 30
        corner = (x in (2, 29) and y in (2, 29))
        if not inside or corner:
            return (0, 0, 0, 0)
        edge = x in (2, 29) or y in (2, 29)
        r, g, b = hue
        if edge:
            return (min(255, r + 60), min(255, g + 60), min(255, b + 60), 255)
        shade = 20 if (x + y) % 8 < 4 else 0
        return (max(0, r - shade), max(0, g - shade), max(0, b - shade), 255)
    return pixel


def main():
    os.makedirs(OUT, exist_ok=True)
    for index in range(18):
        hue = ((40 + index * 11) % 256, (90 + index * 23) % 256, (160 + index * 37) % 256)
        png(os.path.join(OUT, f"page{101 + index}.png"), 32, 32, badge(hue))
    png(os.path.join(OUT, "banner3640.png"), 64, 16,
        lambda x, y: (30 + x * 3, 80 + y * 8, 160, 255))
    bmp(os.path.join(OUT, "back101.bmp"), 16, 16,
        lambda x, y: (240, 244, 250) if (x // 4 + y // 4) % 2 else (228, 234, 244))
    bmp(os.path.join(OUT, "back102.bmp"), 16, 16, lambda x, y: (250, 250, 250 - y * 2))
    bmp(os.path.join(OUT, "about3097.bmp"), 48, 24,
        lambda x, y: (20 + x * 4, 60 + y * 6, 140) if 2 <= x < 46 and 2 <= y < 22 else (255, 255, 255))


if __name__ == "__main__":
    main()
