#!/usr/bin/env python3
"""Draws the application icon: a small shaded-relief picture of a few hills
lit from the north-west, inside a rounded square.

Writes assets/icon.png (256 x 256) and assets/icon.ico (16, 32, 48, 64, 128
and 256 pixels, 32-bit BMP entries). Uses only the Python standard library.

    python3 tools/make_icons.py
    python3 tools/make_icons.py --hicolor DIR   # DIR/<n>x<n>/apps/ombrivo.png, for packages
"""
import math
import os
import struct
import sys
import zlib

# Hills: (centre x, centre y, height, spread), in a 0..1 square.
HILLS = [
    (0.34, 0.36, 1.00, 0.13),
    (0.66, 0.62, 0.85, 0.12),
    (0.74, 0.26, 0.50, 0.08),
    (0.26, 0.74, 0.45, 0.09),
    (0.50, 0.86, 0.30, 0.07),
    (0.86, 0.82, 0.35, 0.07),
]
RIDGE = (0.50, 0.49, 0.35, 0.07)  # a saddle line between the two main hills
AZIMUTH = math.radians(315.0)
ALTITUDE = math.radians(45.0)
Z_FACTOR = 0.3
LOW = (122, 160, 110)
HIGH = (236, 222, 190)


def elevation(x, y):
    z = 0.0
    for cx, cy, h, s in HILLS:
        z += h * math.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * s * s))
    cx, cy, h, s = RIDGE
    # Ridge along the line from the first hill to the second.
    d = abs((y - cy) - (x - cx)) / math.sqrt(2)
    along = math.hypot(x - cx, y - cy)
    z += h * math.exp(-(d * d) / (2 * s * s)) * math.exp(-(along ** 2) / 0.05)
    # A little texture so that it reads as terrain, not as blobs.
    z += 0.006 * math.sin(41 * x + 9 * y) * math.sin(37 * y - 7 * x)
    return z


def shade(x, y, step):
    """Lambertian shading of the surface at (x, y); image y grows southward."""
    dzdx = (elevation(x + step, y) - elevation(x - step, y)) / (2 * step) * Z_FACTOR
    dzdn = -(elevation(x, y + step) - elevation(x, y - step)) / (2 * step) * Z_FACTOR
    norm = math.sqrt(dzdx * dzdx + dzdn * dzdn + 1.0)
    # Sun direction as (east, north, up).
    lx = math.cos(ALTITUDE) * math.sin(AZIMUTH)
    ln = math.cos(ALTITUDE) * math.cos(AZIMUTH)
    lz = math.sin(ALTITUDE)
    value = (-dzdx * lx - dzdn * ln + lz) / norm
    return max(0.0, min(1.0, value))


def rounded_square_coverage(px, py, size):
    """Share of the pixel (px, py) inside a rounded square, by 4x4 supersampling."""
    radius = size * 0.2
    inside = 0
    for sy in range(4):
        for sx in range(4):
            x = px + (sx + 0.5) / 4
            y = py + (sy + 0.5) / 4
            dx = max(radius - x, 0, x - (size - radius))
            dy = max(radius - y, 0, y - (size - radius))
            if dx * dx + dy * dy <= radius * radius:
                inside += 1
    return inside / 16.0


def render(size):
    """Rows of (r, g, b, a) tuples, top row first."""
    rows = []
    border = max(1.0, size / 40.0)
    # Sample the relief on a fixed grid so that small icons are smooth.
    samples = 2 if size < 64 else 1
    for py in range(size):
        row = []
        for px in range(size):
            total = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    total += shade(x, y, 1.0 / 256)
            s = total / (samples * samples)
            # Tinted by height (green lowland to sandy upland), then shaded.
            h = max(0.0, min(1.0, elevation((px + 0.5) / size, (py + 0.5) / size)))
            base = [LOW[i] + (HIGH[i] - LOW[i]) * h for i in range(3)]
            light = 0.25 + 0.95 * s
            r, g, b = (int(max(0, min(255, c * light))) for c in base)
            cover = rounded_square_coverage(px, py, size)
            # Dark rim just inside the edge.
            edge = min(px + 0.5, py + 0.5, size - px - 0.5, size - py - 0.5)
            if cover < 1.0 or edge < border:
                r, g, b = int(r * 0.35), int(g * 0.35), int(b * 0.40)
            row.append((r, g, b, int(round(255 * cover))))
        rows.append(row)
    return rows


def png_bytes(rows):
    height = len(rows)
    width = len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def ico_bmp_entry(rows):
    """A 32-bit BMP icon image: header, BGRA pixels bottom-up, AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_row_bytes = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def ico_bytes(images):
    count = len(images)
    directory = struct.pack("<HHH", 0, 1, count)
    offset = 6 + 16 * count
    entries = b""
    data = b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return directory + entries + data


HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256)


def write_hicolor(folder):
    """PNG icons at the usual sizes of the freedesktop hicolor theme."""
    for size in HICOLOR_SIZES:
        apps = os.path.join(folder, "%dx%d" % (size, size), "apps")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "ombrivo.png"), "wb") as f:
            f.write(png_bytes(render(size)))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--hicolor":
        write_hicolor(sys.argv[2])
        return
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    assets = os.path.join(root, "assets")
    os.makedirs(assets, exist_ok=True)
    big = render(256)
    with open(os.path.join(assets, "icon.png"), "wb") as f:
        f.write(png_bytes(big))
    images = [(s, ico_bmp_entry(big if s == 256 else render(s))) for s in (16, 32, 48, 64, 128, 256)]
    with open(os.path.join(assets, "icon.ico"), "wb") as f:
        f.write(ico_bytes(images))


if __name__ == "__main__":
    main()
