#!/usr/bin/env python3
"""Draws the QZX Zarna Sample's page images into a folder: the PNG images the
pages show (101-118, 3640) and the bitmaps (101, 102, 3097) of the image
module QZXZARNA.DLL. Plain pixels, written with the standard library only, so
the same script gives the same bytes on every machine.

    draw.py OUTPUT_FOLDER
"""
import os
import struct
import sys
import zlib

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
GREY = (160, 160, 160)
BLUE = (40, 90, 170)
ORANGE = (230, 140, 30)


class Picture:
    def __init__(self, width, height, background=WHITE):
        self.width = width
        self.height = height
        self.rows = [[background] * width for _ in range(height)]

    def fill(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            row = self.rows[y]
            for x in range(max(0, x0), min(self.width, x1)):
                row[x] = colour

    def frame(self, x0, y0, x1, y1, colour):
        self.fill(x0, y0, x1, y0 + 1, colour)
        self.fill(x0, y1 - 1, x1, y1, colour)
        self.fill(x0, y0, x0 + 1, y1, colour)
        self.fill(x1 - 1, y0, x1, y1, colour)

    def mirrored(self):
        p = Picture(self.width, self.height)
        p.rows = [list(reversed(r)) for r in self.rows]
        return p

    def turned(self):  # by 180 degrees
        p = Picture(self.width, self.height)
        p.rows = [list(reversed(r)) for r in reversed(self.rows)]
        return p

    def negative(self):
        p = Picture(self.width, self.height)
        p.rows = [[tuple(255 - c for c in px) for px in r] for r in self.rows]
        return p

    def png(self):
        raw = b"".join(b"\0" + bytes(c for px in r for c in px) for r in self.rows)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

    def bmp(self):
        """A 24-bit bottom-up BMP file (the resource compiler drops its
        14-byte file header)."""
        stride = (self.width * 3 + 3) & ~3
        pixels = b""
        for r in reversed(self.rows):
            line = bytes(c for px in r for c in (px[2], px[1], px[0]))
            pixels += line + b"\0" * (stride - len(line))
        info = struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 24, 0, len(pixels),
                           2835, 2835, 0, 0)
        return struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0,
                           14 + len(info)) + info + pixels


def page_preview(landscape):
    """A sheet with a text block and a large letter F: any turn or mirror of
    it shows."""
    w, h = (64, 48) if landscape else (48, 64)
    p = Picture(w, h, GREY)
    p.fill(4, 4, w - 4, h - 4, WHITE)
    p.frame(4, 4, w - 4, h - 4, BLACK)
    p.fill(9, 9, 13, h - 9, BLUE)           # the F's stem
    p.fill(9, 9, w // 2 + 4, 13, BLUE)      # its top bar
    p.fill(9, h // 2 - 2, w // 2, h // 2 + 2, BLUE)  # its middle bar
    for y in range(h // 2 + 6, h - 10, 4):  # lines of text
        p.fill(w // 2 - 2, y, w - 9, y + 2, BLACK)
    return p


def icon(colour, mark):
    p = Picture(16, 16, WHITE)
    p.fill(1, 1, 15, 15, colour)
    p.frame(1, 1, 15, 15, BLACK)
    if mark == "i":
        p.fill(7, 4, 9, 6, WHITE)
        p.fill(7, 7, 9, 13, WHITE)
    else:
        p.fill(7, 3, 9, 10, WHITE)
        p.fill(7, 11, 9, 13, WHITE)
    return p


def banner(width, height):
    p = Picture(width, height)
    for x in range(width):
        shade = 255 - (x * 120) // max(1, width - 1)
        p.fill(x, 0, x + 1, height // 4, (shade, shade, 255))
    p.fill(8, height // 2 - 6, 20, height // 2 + 6, ORANGE)
    p.fill(24, height // 2 - 2, width - 8, height // 2 + 2, BLUE)
    return p


GREEN = (40, 150, 70)
DARK = (70, 70, 70)
PICTURE_SIZE = (140, 90)


def printer_overlay(part):
    """The printer picture's overlays, all of one size: the body (201), the
    booklet maker beside it (202), the stapler on the booklet maker (203) and
    the memory badge (204). White is where the picture below shows through."""
    w, h = PICTURE_SIZE
    p = Picture(w, h, WHITE)
    if part == "body":
        p.fill(10, 30, 80, 78, GREY)          # the body
        p.frame(10, 30, 80, 78, BLACK)
        p.fill(16, 20, 74, 30, DARK)          # the scanner lid
        p.fill(18, 48, 72, 54, BLACK)         # the output slot
        p.fill(20, 64, 70, 72, WHITE)         # the paper tray
        p.frame(20, 64, 70, 72, BLACK)
        p.fill(62, 36, 74, 42, BLUE)          # the control panel
    elif part == "finisher":
        p.fill(80, 40, 126, 78, BLUE)
        p.frame(80, 40, 126, 78, BLACK)
        p.fill(86, 50, 120, 54, WHITE)        # the booklet tray
    elif part == "stapler":
        p.fill(92, 28, 114, 40, ORANGE)
        p.frame(92, 28, 114, 40, BLACK)
    elif part == "memory":
        p.fill(24, 36, 44, 44, GREEN)
        p.frame(24, 36, 44, 44, BLACK)
    return p


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    images = {101: icon(BLUE, "i"), 102: icon(ORANGE, "!")}
    # Previews 103-118 by landscape x 8 + rotated x 4 + mirrored x 2 + negative,
    # in the page's own order of ids.
    order = [103, 105, 104, 106, 107, 109, 108, 110, 111, 113, 112, 114, 115, 117, 116, 118]
    for index, image_id in enumerate(order):
        p = page_preview(index >= 8)
        if index & 4:
            p = p.turned()
        if index & 2:
            p = p.mirrored()
        if index & 1:
            p = p.negative()
        images[image_id] = p
    images[3640] = banner(320, 120)
    for image_id, picture in images.items():
        with open(os.path.join(out, "image%d.png" % image_id), "wb") as f:
            f.write(picture.png())
    bitmaps = {101: icon(BLUE, "i"), 102: icon(ORANGE, "!"), 3097: banner(96, 32)}
    for bitmap_id, picture in bitmaps.items():
        with open(os.path.join(out, "bitmap%d.bmp" % bitmap_id), "wb") as f:
            f.write(picture.bmp())
    # The printer picture's overlays of the ".OEM" module.
    overlays = {201: "body", 202: "finisher", 203: "stapler", 204: "memory"}
    for bitmap_id, part in overlays.items():
        with open(os.path.join(out, "overlay%d.bmp" % bitmap_id), "wb") as f:
            f.write(printer_overlay(part).bmp())


if __name__ == "__main__":
    main()
