#!/usr/bin/env python3
"""Draws the provider logos of the Add page and writes the files that are
checked in.

Every logo is the same plain design: a rounded square in one colour, shaded
slightly lighter towards the top, with one to four white capital letters or
digits. The letters come from a small stroke font defined below (lines and
elliptical arcs on a 6-unit cap height), so PNG, JPEG and SVG output share
one geometry.

Writes, relative to the repository root:
  page/shared/logos/<name>.png|jpg|svg       emitted by the page build as
                                             separate files, fetched when a
                                             card or tile first shows them

Python 3 standard library only. Output is deterministic.
"""

import math
import os
import runpy
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The PNG writer is shared with the application icon script.
_icons = runpy.run_path(os.path.join(HERE, "make-icons.py"))
encode_png = _icons["encode_png"]
coverage = _icons["coverage"]
sd_rounded_square = _icons["sd_rounded_square"]
write_file = _icons["write_file"]

RASTER_SIZE = 96        # pixels; the views show logos at 48 CSS pixels at most
CORNER = 0.22           # corner radius, as a share of the side
STROKE = 1.15           # letter stroke width, in font units
GAP = 1.35              # space between letters, in font units
CAP = 6.0               # cap height, in font units
MAX_CAP_SHARE = 0.40    # letters take at most this share of the height...
MAX_WIDTH_SHARE = 0.70  # ...and of the width
LIGHTEN_TOP = 0.22      # how far the top edge is mixed towards white
JPEG_QUALITY = 92

PALETTE = {
    "indigo": (79, 70, 229),
    "blue": (37, 99, 235),
    "sky": (2, 132, 199),
    "cyan": (8, 145, 178),
    "teal": (13, 148, 136),
    "emerald": (5, 150, 105),
    "green": (22, 163, 74),
    "amber": (217, 119, 6),
    "orange": (234, 88, 12),
    "red": (220, 38, 38),
    "rose": (225, 29, 72),
    "pink": (219, 39, 119),
    "purple": (147, 51, 234),
    "violet": (124, 58, 237),
    "slate": (71, 85, 105),
}

# (file name, letters, colour).
LOGOS = [
    ("aws.png", "S3", "orange"),
    ("fichier.png", "1F", "red"),
    ("ftp.png", "FTP", "slate"),
    ("nextcloud.png", "NC", "blue"),
    ("protondrive.png", "PD", "violet"),
    ("putio.png", "PI", "amber"),
    ("wasabi.png", "W", "green"),
    ("yandex.png", "Y", "rose"),
    ("linode.svg", "L", "emerald"),
    ("synology.svg", "SY", "sky"),
    # Cloud storage
    ("drive.png", "GD", "blue"),
    ("dropbox.png", "DB", "indigo"),
    ("onedrive.png", "OD", "sky"),
    ("opendrive.png", "OP", "teal"),
    ("mega.png", "M", "red"),
    ("jottacloud.png", "J", "purple"),
    ("box.png", "B", "blue"),
    ("pikpak.png", "PP", "pink"),
    ("hidrive.png", "HD", "orange"),
    ("pcloud.png", "P", "cyan"),
    ("premiumizeme.png", "PM", "amber"),
    ("sugarsync.png", "SS", "green"),
    ("seafile.jpg", "SE", "orange"),
    ("sftp.png", "SFTP", "slate"),
    ("smb.png", "SMB", "teal"),
    ("linkbox.png", "TB", "sky"),
    # S3-compatible storage
    ("b2.png", "B2", "red"),
    ("digitalocean.jpg", "DO", "blue"),
    ("idrive.jpg", "E2", "sky"),
    ("storj.png", "ST", "indigo"),
    ("cloudflare.png", "R2", "orange"),
    ("scaleway.jpg", "SW", "purple"),
    ("minio.svg", "MI", "rose"),
    ("gcs.svg", "GCS", "blue"),
    ("hetzner.svg", "H", "red"),
    ("ovhcloud.svg", "OVH", "indigo"),
    ("mega-s4.svg", "S4", "pink"),
    ("ceph.svg", "C", "amber"),
    ("ionos.svg", "IO", "violet"),
    ("ibmcos.svg", "IBM", "slate"),
    # WebDAV
    ("fastmail.jpg", "FM", "sky"),
    ("owncloud.jpg", "OC", "slate"),
    ("icedrive.png", "ID", "cyan"),
    ("webdav.png", "DAV", "teal"),
]


# --- Stroke font ------------------------------------------------------------
# Coordinates in font units, y down, cap height 0..6. A stroke is a start
# point followed by lines and elliptical arcs. Arc angles are in degrees,
# counter-clockwise as seen on screen: the point at angle t is
# (cx + rx cos t, cy - ry sin t).

class Stroke:
    def __init__(self, x, y):
        self.start = (x, y)
        self.parts = []   # ("L", x, y) or ("A", cx, cy, rx, ry, t0, t1)
        self.pen = (x, y)

    def line(self, x, y):
        self.parts.append(("L", x, y))
        self.pen = (x, y)
        return self

    def arc(self, cx, cy, rx, ry, t0, t1):
        sx, sy = _arc_point(cx, cy, rx, ry, t0)
        if math.hypot(sx - self.pen[0], sy - self.pen[1]) > 1e-6:
            self.line(sx, sy)
        self.parts.append(("A", cx, cy, rx, ry, t0, t1))
        self.pen = _arc_point(cx, cy, rx, ry, t1)
        return self


def _arc_point(cx, cy, rx, ry, t):
    r = math.radians(t)
    return (cx + rx * math.cos(r), cy - ry * math.sin(r))


def line(*points):
    s = Stroke(*points[0])
    for p in points[1:]:
        s.line(*p)
    return s


def start_arc(cx, cy, rx, ry, t0, t1):
    return Stroke(*_arc_point(cx, cy, rx, ry, t0)).arc(cx, cy, rx, ry, t0, t1)


# Each glyph: (advance width, strokes).
GLYPHS = {
    "A": (4.4, [line((0, 6), (2.2, 0), (4.4, 6)), line((0.8, 4), (3.6, 4))]),
    "B": (3.9, [line((2.3, 3), (0, 3), (0, 0), (2.2, 0)).arc(2.2, 1.5, 1.5, 1.5, 90, -90),
                line((2.3, 3)).arc(2.3, 4.5, 1.6, 1.5, 90, -90).line(0, 6).line(0, 3)]),
    "C": (4.0, [start_arc(2.2, 3, 2.2, 3, 42, 318)]),
    "D": (4.1, [line((1.3, 6), (0, 6), (0, 0), (1.3, 0)).arc(1.3, 3, 2.8, 3, 90, -90)]),
    "E": (3.6, [line((3.6, 0), (0, 0), (0, 6), (3.6, 6)), line((0, 3), (3.0, 3))]),
    "F": (3.6, [line((3.6, 0), (0, 0), (0, 6)), line((0, 3), (3.0, 3))]),
    "G": (4.4, [start_arc(2.2, 3, 2.2, 3, 42, 360).line(2.6, 3)]),
    "H": (4.0, [line((0, 0), (0, 6)), line((4, 0), (4, 6)), line((0, 3), (4, 3))]),
    "I": (2.2, [line((0, 0), (2.2, 0)), line((1.1, 0), (1.1, 6)), line((0, 6), (2.2, 6))]),
    "J": (3.6, [line((3.6, 0), (3.6, 4.2)).arc(1.8, 4.2, 1.8, 1.8, 0, -180)]),
    "L": (3.4, [line((0, 0), (0, 6), (3.4, 6))]),
    "M": (5.0, [line((0, 6), (0, 0), (2.5, 3.9), (5, 0), (5, 6))]),
    "N": (4.0, [line((0, 6), (0, 0), (4, 6), (4, 0))]),
    "O": (4.4, [start_arc(2.2, 3, 2.2, 3, 90, 450)]),
    "P": (3.8, [line((0, 6), (0, 0), (2.1, 0)).arc(2.1, 1.65, 1.7, 1.65, 90, -90).line(0, 3.3)]),
    "R": (3.9, [line((0, 6), (0, 0), (2.1, 0)).arc(2.1, 1.65, 1.7, 1.65, 90, -90).line(0, 3.3),
                line((2.0, 3.3), (3.9, 6))]),
    "S": (4.0, [start_arc(2.0, 1.5, 1.9, 1.5, 25, 270).arc(2.0, 4.5, 2.0, 1.5, 90, -155)]),
    "T": (4.2, [line((0, 0), (4.2, 0)), line((2.1, 0), (2.1, 6))]),
    "V": (4.4, [line((0, 0), (2.2, 6), (4.4, 0))]),
    "W": (5.6, [line((0, 0), (1.35, 6), (2.8, 1.6), (4.25, 6), (5.6, 0))]),
    "Y": (4.2, [line((0, 0), (2.1, 3.1), (4.2, 0)), line((2.1, 3.1), (2.1, 6))]),
    "1": (2.6, [line((0, 1.3), (1.9, 0), (1.9, 6))]),
    "2": (4.0, [start_arc(2.0, 1.8, 1.9, 1.8, 155, -35).line(0, 6).line(4.0, 6)]),
    "3": (4.0, [start_arc(2.0, 1.5, 1.8, 1.5, 150, -90).arc(2.0, 4.5, 2.0, 1.5, 90, -150)]),
    "4": (4.2, [line((3.2, 6), (3.2, 0), (0, 4.2), (4.2, 4.2))]),
}


def layout(text, size):
    """Places the text in the middle of a square of `size` units; returns
    (strokes, scale, offset) for turning font units into image units."""
    widths = [GLYPHS[c][0] for c in text]
    total = sum(widths) + GAP * (len(text) - 1)
    # Measure with the stroke's thickness so wide and narrow texts look even.
    scale = min(MAX_CAP_SHARE * size / (CAP + STROKE), MAX_WIDTH_SHARE * size / (total + STROKE))
    ox = (size - total * scale) / 2.0
    oy = (size - CAP * scale) / 2.0
    placed = []
    x = 0.0
    for c, w in zip(text, widths):
        for s in GLYPHS[c][1]:
            placed.append((x, s))
        x += w + GAP
    return placed, scale, (ox, oy)


def flatten(stroke, dx, scale, offset):
    """The stroke as a polyline in image units."""
    ox, oy = offset

    def to_image(p):
        return (ox + (p[0] + dx) * scale, oy + p[1] * scale)

    points = [to_image(stroke.start)]
    for part in stroke.parts:
        if part[0] == "L":
            points.append(to_image(part[1:]))
        else:
            _, cx, cy, rx, ry, t0, t1 = part
            steps = max(4, int(abs(t1 - t0) / 6))
            for i in range(1, steps + 1):
                t = t0 + (t1 - t0) * i / steps
                points.append(to_image(_arc_point(cx, cy, rx, ry, t)))
    return points


# --- Raster ---------------------------------------------------------------

def _mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def tile_colours(base):
    return _mix(base, (255, 255, 255), LIGHTEN_TOP), base


def _segment_distance(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    wx, wy = px - ax, py - ay
    length2 = vx * vx + vy * vy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, (wx * vx + wy * vy) / length2))
    return math.hypot(wx - t * vx, wy - t * vy)


def render(text, base, size):
    """Straight RGBA bytes of the logo at size x size pixels."""
    placed, scale, offset = layout(text, size)
    half = STROKE * scale / 2.0
    # Distance from each pixel centre to the nearest stroke centre line,
    # filled segment by segment inside each segment's bounding box.
    far = float(size)
    dist = [far] * (size * size)
    for dx, stroke in placed:
        pts = flatten(stroke, dx, scale, offset)
        for (ax, ay), (bx, by) in zip(pts, pts[1:]):
            reach = half + 1.5
            x0 = max(0, int(min(ax, bx) - reach))
            x1 = min(size - 1, int(max(ax, bx) + reach) + 1)
            y0 = max(0, int(min(ay, by) - reach))
            y1 = min(size - 1, int(max(ay, by) + reach) + 1)
            for y in range(y0, y1 + 1):
                row = y * size
                for x in range(x0, x1 + 1):
                    d = _segment_distance(x + 0.5, y + 0.5, ax, ay, bx, by)
                    if d < dist[row + x]:
                        dist[row + x] = d
    top, bottom = tile_colours(base)
    out = bytearray(size * size * 4)
    for y in range(size):
        py = y + 0.5
        shade = _mix(top, bottom, py / size)
        for x in range(size):
            px = x + 0.5
            alpha = coverage(sd_rounded_square(px, py, size, CORNER * size))
            if alpha <= 0.0:
                continue
            ink = coverage(dist[y * size + x] - half)
            rgb = _mix(shade, (255, 255, 255), ink)
            i = (y * size + x) * 4
            out[i:i + 4] = bytes(int(round(v)) for v in (*rgb, alpha * 255.0))
    return bytes(out)


def over_white(rgba):
    """Drops the alpha channel by laying the image on white, as the page
    background is."""
    out = bytearray()
    for i in range(0, len(rgba), 4):
        a = rgba[i + 3] / 255.0
        out += bytes(int(round(c * a + 255 * (1 - a))) for c in rgba[i:i + 3])
    return bytes(out)


# --- Baseline JPEG (4:4:4, standard tables) -----------------------------------

ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
]

LUMA_QUANT = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
]
CHROMA_QUANT = [
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
] + [99] * 32

DC_LUMA = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHROMA = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
AC_LUMA = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D], [
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
])
AC_CHROMA = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], [
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0,
    0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
])

_COS = [[math.cos((2 * x + 1) * u * math.pi / 16) * (math.sqrt(0.5) if u == 0 else 1.0) / 2.0
         for x in range(8)] for u in range(8)]


def _scaled_quant(table, quality):
    factor = 5000 / quality if quality < 50 else 200 - 2 * quality
    return [min(255, max(1, int((q * factor + 50) // 100))) for q in table]


def _huffman_codes(table):
    bits, values = table
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class _BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def write(self, value, length):
        self.acc = (self.acc << length) | (value & ((1 << length) - 1))
        self.count += length
        while self.count >= 8:
            self.count -= 8
            byte = (self.acc >> self.count) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)  # byte stuffing
        self.acc &= (1 << self.count) - 1

    def finish(self):
        if self.count:
            self.write((1 << (8 - self.count)) - 1, 8 - self.count)
        return bytes(self.out)


def _fdct(block):
    rows = [[sum(_COS[u][x] * block[y * 8 + x] for x in range(8)) for u in range(8)] for y in range(8)]
    return [sum(_COS[v][y] * rows[y][u] for y in range(8)) for v in range(8) for u in range(8)]


def _magnitude(value):
    size = abs(value).bit_length()
    return size, (value if value >= 0 else value + (1 << size) - 1)


def encode_jpeg(rgb, size, quality=JPEG_QUALITY):
    assert size % 8 == 0
    quants = (_scaled_quant(LUMA_QUANT, quality), _scaled_quant(CHROMA_QUANT, quality))
    tables = ((_huffman_codes(DC_LUMA), _huffman_codes(AC_LUMA)),
              (_huffman_codes(DC_CHROMA), _huffman_codes(AC_CHROMA)))
    planes = ([], [], [])
    for i in range(0, len(rgb), 3):
        r, g, b = rgb[i:i + 3]
        planes[0].append(0.299 * r + 0.587 * g + 0.114 * b - 128)
        planes[1].append(-0.168736 * r - 0.331264 * g + 0.5 * b)
        planes[2].append(0.5 * r - 0.418688 * g - 0.081312 * b)
    writer = _BitWriter()
    previous_dc = [0, 0, 0]
    for by in range(0, size, 8):
        for bx in range(0, size, 8):
            for c in range(3):
                plane = planes[c]
                block = [plane[(by + y) * size + bx + x] for y in range(8) for x in range(8)]
                quant = quants[min(c, 1)]
                coeffs = _fdct(block)
                q = [int(round(coeffs[ZIGZAG[k]] / quant[ZIGZAG[k]])) for k in range(64)]
                dc_codes, ac_codes = tables[min(c, 1)]
                diff = q[0] - previous_dc[c]
                previous_dc[c] = q[0]
                length, bits = _magnitude(diff)
                writer.write(*dc_codes[length])
                writer.write(bits, length)
                run = 0
                for k in range(1, 64):
                    if q[k] == 0:
                        run += 1
                        continue
                    while run > 15:
                        writer.write(*ac_codes[0xF0])
                        run -= 16
                    length, bits = _magnitude(q[k])
                    writer.write(*ac_codes[(run << 4) | length])
                    writer.write(bits, length)
                    run = 0
                if run:
                    writer.write(*ac_codes[0x00])
    scan = writer.finish()

    def segment(marker, payload):
        return struct.pack(">HH", marker, len(payload) + 2) + payload

    out = b"\xFF\xD8"
    out += segment(0xFFE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    for ident, quant in enumerate(quants):
        out += segment(0xFFDB, bytes([ident]) + bytes(quant[ZIGZAG[k]] for k in range(64)))
    out += segment(0xFFC0, struct.pack(">BHHB", 8, size, size, 3)
                   + bytes([1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1]))
    for class_and_id, table in ((0x00, DC_LUMA), (0x10, AC_LUMA), (0x01, DC_CHROMA), (0x11, AC_CHROMA)):
        out += segment(0xFFC4, bytes([class_and_id]) + bytes(table[0]) + bytes(table[1]))
    out += segment(0xFFDA, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))
    return out + scan + b"\xFF\xD9"


# --- SVG --------------------------------------------------------------------

def _num(v):
    text = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def _hex(rgb):
    return "#" + "".join(f"{int(round(c)):02x}" for c in rgb)


def svg(text, base, size=RASTER_SIZE):
    placed, scale, (ox, oy) = layout(text, size)

    def pt(x, y, dx):
        return f"{_num(ox + (x + dx) * scale)} {_num(oy + y * scale)}"

    d = []
    for dx, stroke in placed:
        d.append("M" + pt(*stroke.start, dx))
        for part in stroke.parts:
            if part[0] == "L":
                d.append("L" + pt(part[1], part[2], dx))
                continue
            _, cx, cy, rx, ry, t0, t1 = part
            # SVG arcs cannot close a full turn; split into pieces of at most 180 degrees.
            pieces = max(1, math.ceil(abs(t1 - t0) / 180 - 1e-9))
            for i in range(1, pieces + 1):
                t = t0 + (t1 - t0) * i / pieces
                sweep = 0 if t1 > t0 else 1  # counter-clockwise on screen is SVG's negative sweep
                x, y = _arc_point(cx, cy, rx, ry, t)
                d.append(f"A{_num(rx * scale)} {_num(ry * scale)} 0 0 {sweep} {pt(x, y, dx)}")
    top, bottom = tile_colours(base)
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">'
        '<defs><linearGradient id="shade" x1="0" y1="0" x2="0" y2="1">'
        f'<stop offset="0" stop-color="{_hex(top)}"/><stop offset="1" stop-color="{_hex(bottom)}"/>'
        '</linearGradient></defs>'
        f'<rect width="{size}" height="{size}" rx="{_num(CORNER * size)}" fill="url(#shade)"/>'
        f'<path d="{"".join(d)}" fill="none" stroke="#fff" stroke-width="{_num(STROKE * scale)}" '
        'stroke-linecap="round" stroke-linejoin="round"/>'
        '</svg>\n'
    ).encode()


# --- Output -----------------------------------------------------------------

def logo_bytes(name, text, colour):
    base = PALETTE[colour]
    ext = os.path.splitext(name)[1]
    if ext == ".svg":
        return svg(text, base)
    rgba = render(text, base, RASTER_SIZE)
    if ext == ".png":
        return encode_png(rgba, RASTER_SIZE)
    if ext == ".jpg":
        return encode_jpeg(over_white(rgba), RASTER_SIZE)
    raise ValueError(f"unknown logo format: {name}")


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(HERE, "..")
    logos_dir = os.path.join(root, "page", "shared", "logos")
    for name, text, colour in LOGOS:
        write_file(os.path.join(logos_dir, name), logo_bytes(name, text, colour))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
