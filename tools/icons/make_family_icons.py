#!/usr/bin/env python3
"""Draws the OSKE product family logo and writes it as brand/oske-family.svg and brand/windows/oske-family.ico.

The logo is a few flat shapes on a 64 x 64 grid (a rounded tile, a roof, a house, a door). The same shape list
feeds the SVG and a small supersampling rasteriser, so the vector logo and the icon frames cannot drift apart.
Only the Python standard library is used, so the icon can be rebuilt on any machine:

    python3 tools/icons/make_family_icons.py            # writes both files under brand/
    python3 tools/icons/make_family_icons.py --png x.png # also writes the 256 px frame as a PNG to look at

The icon holds 16, 32 and 48 px frames as 32-bit BMPs (what every Windows version reads) and the 256 px frame
as PNG (what Windows Vista and later expect for large sizes).
"""

import argparse
import pathlib
import struct
import zlib

GRID = 64
TILE = (29, 91, 121)
ROOF = (255, 255, 255)
WALL = (226, 238, 243)
DOOR = (240, 168, 60)

# Painter's order: later shapes cover earlier ones.
SHAPES = [
    ("rrect", (2, 2, 62, 62, 13), TILE),
    ("poly", [(9, 31), (32, 10), (55, 31), (55, 38), (32, 17), (9, 38)], ROOF),
    ("poly", [(17, 34), (32, 20.5), (47, 34), (47, 53), (17, 53)], WALL),
    ("rect", (28, 39, 36, 53), DOOR),
]

SIZES = (16, 32, 48, 256)
SUBSAMPLES = 4


def hex_colour(rgb):
    return "#%02x%02x%02x" % rgb


def svg_text():
    parts = [
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64" role="img">',
        "  <title>OSKE produktu saime</title>",
    ]
    for kind, geometry, colour in SHAPES:
        fill = hex_colour(colour)
        if kind == "rrect":
            x0, y0, x1, y1, r = geometry
            parts.append(f'  <rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="{r}" fill="{fill}"/>')
        elif kind == "rect":
            x0, y0, x1, y1 = geometry
            parts.append(f'  <rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" fill="{fill}"/>')
        else:
            points = " ".join(f"{x:g},{y:g}" for x, y in geometry)
            parts.append(f'  <polygon points="{points}" fill="{fill}"/>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def inside(kind, geometry, x, y):
    if kind == "rect":
        x0, y0, x1, y1 = geometry
        return x0 <= x < x1 and y0 <= y < y1
    if kind == "rrect":
        x0, y0, x1, y1, r = geometry
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    crossings = False
    n = len(geometry)
    for i in range(n):
        (xa, ya), (xb, yb) = geometry[i], geometry[(i + 1) % n]
        if (ya > y) != (yb > y) and x < xa + (y - ya) * (xb - xa) / (yb - ya):
            crossings = not crossings
    return crossings


def render(size):
    """Returns rows of straight-alpha RGBA bytes, top row first."""
    step = GRID / size / SUBSAMPLES
    offsets = [(i + 0.5) * step for i in range(SUBSAMPLES)]
    samples = SUBSAMPLES * SUBSAMPLES
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = covered = 0
            for oy in offsets:
                y = py * GRID / size + oy
                for ox in offsets:
                    x = px * GRID / size + ox
                    colour = None
                    for kind, geometry, fill in SHAPES:
                        if inside(kind, geometry, x, y):
                            colour = fill
                    if colour is not None:
                        r, g, b, covered = r + colour[0], g + colour[1], b + colour[2], covered + 1
            if covered:
                row += bytes((round(r / covered), round(g / covered), round(b / covered),
                              round(255 * covered / samples)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png_bytes(rows, size):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def bmp_bytes(rows, size):
    # An icon BMP states twice the height: the colour rows, then the 1-bit transparency mask, both bottom-up.
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x in range(size):
            if row[x * 4 + 3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return info + bytes(pixels) + bytes(mask)


def ico_bytes(frames):
    header = struct.pack("<HHH", 0, 1, len(frames))
    directory = b""
    offset = len(header) + 16 * len(frames)
    for size, data in frames:
        edge = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + directory + b"".join(data for _, data in frames)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parents[2],
                        help="repository root (default: the one holding this script)")
    parser.add_argument("--png", type=pathlib.Path, help="also write the 256 px frame to this PNG file")
    args = parser.parse_args()

    brand = args.root / "brand"
    (brand / "windows").mkdir(parents=True, exist_ok=True)
    (brand / "oske-family.svg").write_text(svg_text(), encoding="utf-8")

    frames = []
    for size in SIZES:
        rows = render(size)
        frames.append((size, png_bytes(rows, size) if size >= 256 else bmp_bytes(rows, size)))
        if size == 256 and args.png:
            args.png.write_bytes(png_bytes(rows, size))
    (brand / "windows" / "oske-family.ico").write_bytes(ico_bytes(frames))


if __name__ == "__main__":
    main()
