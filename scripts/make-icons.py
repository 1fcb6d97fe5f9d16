#!/usr/bin/env python3
"""Draws the moravel mark and writes the icon files that are checked in.

The mark is a white lowercase "m" on a rounded square shaded from teal to
blue. Shapes are signed distance functions measured in pixels, so each size
is drawn directly (no downscaling) and edges get one pixel of antialiasing.
The geometry sits on a 16-unit grid, which keeps the stems crisp at 16, 32,
48, 64 and 256 pixels.

Writes, relative to the repository root:
  host/platform/windows/icons/icon-{32,16,24,48,64,256}.png
  host/platform/windows/icons/icon.ico   (the six PNGs, in that order)
  host/manifest/window_icon.cpp          (the 32 x 32 RGBA window icon)

Python 3 standard library only. Output is deterministic.
"""

import math
import os
import struct
import sys
import zlib

# The order of the images in the .ico, which the executable's icon group keeps.
ICO_SIZES = (32, 16, 24, 48, 64, 256)
WINDOW_ICON_SIZE = 32

TEAL = (20, 184, 166)
BLUE = (37, 99, 235)
WHITE = (255, 255, 255)

# Geometry in units of 1/16 of the icon's side.
CORNER_RADIUS = 3.0
STROKE = 2.0
STEM_X = (4.0, 8.0, 12.0)      # stem centres
TOP = 4.0                      # outer top of the arches
BOTTOM = 12.0                  # bottom of the stems
ARCH_RADIUS = (STEM_X[1] - STEM_X[0]) / 2.0   # centre line of each arch
ARCH_CY = TOP + STROKE / 2.0 + ARCH_RADIUS


def sd_rounded_square(px, py, size, radius):
    half = size / 2.0
    qx = abs(px - half) - (half - radius)
    qy = abs(py - half) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def sd_box(px, py, x0, y0, x1, y1):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    qx = abs(px - cx) - (x1 - x0) / 2.0
    qy = abs(py - cy) - (y1 - y0) / 2.0
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0)


def sd_upper_arch(px, py, cx, cy, radius, half_width):
    """Upper half of a ring; its open ends point down."""
    if py <= cy:
        d = abs(math.hypot(px - cx, py - cy) - radius)
    else:
        d = min(math.hypot(px - (cx - radius), py - cy),
                math.hypot(px - (cx + radius), py - cy))
    return d - half_width


def sd_mark(px, py, u):
    """Distance to the "m", in pixels; u is pixels per unit."""
    half = STROKE * u / 2.0
    top, bottom, cy, r = TOP * u, BOTTOM * u, ARCH_CY * u, ARCH_RADIUS * u
    x0, x1, x2 = (x * u for x in STEM_X)
    # The left stem runs up to the arches' top and is flat there.
    d = sd_box(px, py, x0 - half, top, x0 + half, bottom)
    for sx in (x1, x2):
        d = min(d, sd_box(px, py, sx - half, cy, sx + half, bottom))
    for cx in ((x0 + x1) / 2.0, (x1 + x2) / 2.0):
        d = min(d, sd_upper_arch(px, py, cx, cy, r, half))
    # The arches' open ends must not poke below the stems.
    return max(d, py - bottom)


def coverage(distance):
    return min(max(0.5 - distance, 0.0), 1.0)


def render(size):
    """Returns the image as bytes of straight (not premultiplied) RGBA."""
    u = size / 16.0
    out = bytearray(size * size * 4)
    for y in range(size):
        py = y + 0.5
        for x in range(size):
            px = x + 0.5
            alpha = coverage(sd_rounded_square(px, py, size, CORNER_RADIUS * u))
            if alpha <= 0.0:
                continue
            # Diagonal shade: teal at the top left, blue at the bottom right.
            t = (px + py) / (2.0 * size)
            bg = [a + (b - a) * t for a, b in zip(TEAL, BLUE)]
            ink = coverage(sd_mark(px, py, u))
            rgb = [c + (w - c) * ink for c, w in zip(bg, WHITE)]
            i = (y * size + x) * 4
            out[i:i + 4] = bytes(int(round(v)) for v in (*rgb, alpha * 255.0))
    return bytes(out)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_rows(rgba, size):
    """Picks, per row, the PNG filter with the smallest sum of residues."""
    stride = size * 4
    prev = bytes(stride)
    out = bytearray()
    for y in range(size):
        row = rgba[y * stride:(y + 1) * stride]
        candidates = []
        for ftype in range(5):
            f = bytearray(stride)
            for i in range(stride):
                a = row[i - 4] if i >= 4 else 0
                b = prev[i]
                c = prev[i - 4] if i >= 4 else 0
                pred = (0, a, b, (a + b) // 2, _paeth(a, b, c))[ftype]
                f[i] = (row[i] - pred) & 0xFF
            score = sum(v if v < 128 else 256 - v for v in f)
            candidates.append((score, ftype, f))
        _, ftype, f = min(candidates, key=lambda c: (c[0], c[1]))
        out.append(ftype)
        out += f
        prev = row
    return bytes(out)


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def encode_png(rgba, size):
    # 8 bits a channel, colour type 6 (RGBA), no interlace.
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    idat = zlib.compress(_filter_rows(rgba, size), 9)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr)
            + _chunk(b"IDAT", idat) + _chunk(b"IEND", b""))


def encode_ico(images):
    """images: list of (size, png bytes), kept in the given order."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, png in images:
        dim = 0 if size >= 256 else size  # 0 means 256 in an icon entry
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        blobs += png
        offset += len(png)
    return header + entries + blobs


def window_icon_source(rgba, size):
    lines = [
        "// Generated by scripts/make-icons.py; edit the script, not this file.",
        "// The default window icon: 32 x 32 pixels of RGBA, rows from the top.",
        "// clang-format off",
        "#include <cstdint>",
        "",
        '#include "manifest/manifest.h"',
        "",
        "namespace {",
        "",
        f"constexpr unsigned kSide = {size};",
        "",
        f"const std::uint8_t kPixels[{len(rgba)}] = {{",
    ]
    per_line = 16  # four pixels
    for i in range(0, len(rgba), per_line):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in rgba[i:i + per_line]) + ",")
    lines += [
        "};",
        "",
        "static_assert(sizeof(kPixels) == std::size_t{kSide} * kSide * 4);",
        "",
        "}  // namespace",
        "",
        "moravel::manifest::WindowIcon moravel::manifest::default_window_icon() {",
        "    return WindowIcon{kSide, kSide, kPixels};",
        "}",
        "",
    ]
    return "\n".join(lines)


def write_file(path, data):
    """Writes through a temporary file so that a failure leaves no half file."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    icons_dir = os.path.join(root, "host", "platform", "windows", "icons")
    pngs = {}
    for size in ICO_SIZES:
        png = encode_png(render(size), size)
        pngs[size] = png
        write_file(os.path.join(icons_dir, f"icon-{size}.png"), png)
    write_file(os.path.join(icons_dir, "icon.ico"),
               encode_ico([(s, pngs[s]) for s in ICO_SIZES]))
    write_file(os.path.join(root, "host", "manifest", "window_icon.cpp"),
               window_icon_source(render(WINDOW_ICON_SIZE), WINDOW_ICON_SIZE).encode())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
