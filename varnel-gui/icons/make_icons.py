#!/usr/bin/env python3
"""Draws the application icon, a depth ladder (bids in green, asks in red), as the PNG sizes
and the .ico that packaging uses. Run from this folder after changing the drawing; the
outputs are committed so the build needs no image tools."""

import struct
import zlib

BACKGROUND = (0x14, 0x14, 0x14)
BORDER = (0x2A, 0x2A, 0x2A)
BID = (0x00, 0xC8, 0x50)
ASK = (0xDC, 0x32, 0x32)
AXIS = (0x88, 0x88, 0x88)

# Bar lengths per row, as a share of the half width: a book thinning and thickening.
BIDS = [0.35, 0.60, 0.85, 0.50, 0.95, 0.70]
ASKS = [0.45, 0.80, 0.55, 0.90, 0.65, 1.00]


def inside_rounded(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour_at(x, y):
    """Colour and coverage (0 or 1) of the point (x, y) in the unit square."""
    if not inside_rounded(x, y, 0.02, 0.02, 0.98, 0.98, 0.18):
        return None
    if not inside_rounded(x, y, 0.04, 0.04, 0.96, 0.96, 0.16):
        return BORDER
    if abs(x - 0.5) <= 0.012 and 0.15 <= y <= 0.85:
        return AXIS
    top, bottom = 0.17, 0.83
    row_height = (bottom - top) / len(BIDS)
    if top <= y < bottom:
        row = int((y - top) / row_height)
        within = (y - top) - row * row_height
        if row_height * 0.15 <= within <= row_height * 0.85:
            half = 0.40
            if 0.5 - 0.03 - half * BIDS[row] <= x <= 0.5 - 0.03:
                return BID
            if 0.5 + 0.03 <= x <= 0.5 + 0.03 + half * ASKS[row]:
                return ASK
    return BACKGROUND


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size,
                                  (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = samples * samples
            if a:
                row += bytes([r // a, g // a, b // a, 255 * a // n])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An .ico holding PNG images (readable since Windows Vista)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return out + entries + blobs


def main():
    # The hicolor theme's usual sizes, so that no desktop scales the icon itself.
    pngs = {size: render(size) for size in (16, 32, 48, 64, 128, 256)}
    for size in pngs:
        with open(f"{size}x{size}.png", "wb") as f:
            f.write(pngs[size])
    with open("icon.ico", "wb") as f:
        f.write(ico([(size, pngs[size]) for size in (16, 32, 48, 256)]))


if __name__ == "__main__":
    main()
