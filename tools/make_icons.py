#!/usr/bin/env python3
"""Draws the Kesta icon set into icons/: a dark rounded square in the loading
page's background colour carrying the page's three dots, the middle one lit.
The same mark is also written as an SVG (icon.svg), the icon theme's
scalable size.

Run by hand when the mark changes; the outputs are committed. Uses only the
standard library (zlib for PNG, hand-written ICO and ICNS containers)."""

import math
import os
import struct
import sys
import zlib


def oklch_to_srgb8(l, c, h):
    a = c * math.cos(math.radians(h))
    b = c * math.sin(math.radians(h))
    l_ = l + 0.3963377774 * a + 0.2158037573 * b
    m_ = l - 0.1055613458 * a - 0.0638541728 * b
    s_ = l - 0.0894841775 * a - 1.2914855480 * b
    lr, mr, sr = l_ ** 3, m_ ** 3, s_ ** 3
    rgb = (
        4.0767416621 * lr - 3.3077115913 * mr + 0.2309699292 * sr,
        -1.2684380046 * lr + 2.6097574011 * mr - 0.3413193965 * sr,
        -0.0041960863 * lr - 0.7034186147 * mr + 1.7076147010 * sr,
    )

    def encode(x):
        x = min(max(x, 0.0), 1.0)
        x = 12.92 * x if x <= 0.0031308 else 1.055 * x ** (1 / 2.4) - 0.055
        return round(x * 255)

    return tuple(encode(x) for x in rgb)


BACKGROUND = oklch_to_srgb8(0.13, 0.008, 70)
SNIPPET = oklch_to_srgb8(0.19, 0.009, 70)
BRIGHT = oklch_to_srgb8(0.97, 0.012, 70)
DIM = oklch_to_srgb8(0.56, 0.009, 70)


def geometry(size):
    """The mark's measures at `size`: the square's margin, corner radius and
    rim, and the dots' side, gap, left edge and top edge."""
    dot = size * 0.13
    gap = size * 0.07
    return {
        "margin": size * 0.06,
        "radius": size * 0.22,
        "rim": size * 0.012,
        "dot": dot,
        "gap": gap,
        "left": (size - (3 * dot + 2 * gap)) / 2,
        "top": (size - dot) / 2,
    }


def coverage(size, x, y, samples=4):
    """Which colour covers pixel (x, y), averaged over samples^2 points."""
    acc = [0.0, 0.0, 0.0, 0.0]
    g = geometry(size)
    margin, radius, rim = g["margin"], g["radius"], g["rim"]
    dot, gap, left, top = g["dot"], g["gap"], g["left"], g["top"]
    for sy in range(samples):
        for sx in range(samples):
            px = x + (sx + 0.5) / samples
            py = y + (sy + 0.5) / samples
            # Rounded square.
            inner_l, inner_r = margin + radius, size - margin - radius
            dx = max(inner_l - px, 0, px - inner_r)
            dy = max(inner_l - py, 0, py - inner_r)
            if px < margin or px > size - margin or py < margin or py > size - margin:
                continue
            if dx * dx + dy * dy > radius * radius:
                continue
            colour = BACKGROUND
            # A thin rim in the snippet colour gives the square an edge on dark panels.
            if (px < margin + rim or px > size - margin - rim or py < margin + rim
                    or py > size - margin - rim or dx * dx + dy * dy > (radius - rim) ** 2):
                colour = SNIPPET
            for i in range(3):
                x0 = left + i * (dot + gap)
                if x0 <= px < x0 + dot and top <= py < top + dot:
                    colour = BRIGHT if i == 1 else DIM
            acc[0] += colour[0]
            acc[1] += colour[1]
            acc[2] += colour[2]
            acc[3] += 255
    n = samples * samples
    alpha = acc[3] / n
    if alpha == 0:
        return (0, 0, 0, 0)
    scale = 255 / acc[3]
    return (round(acc[0] * scale), round(acc[1] * scale), round(acc[2] * scale), round(alpha))


def svg(size=256):
    """The mark as vector shapes with the measures the bitmaps are sampled
    from: the rim is the outer rounded square showing around the inner one."""
    g = geometry(size)

    def colour(rgb):
        return "#%02x%02x%02x" % rgb

    def rect(x, y, side, fill, rx=0.0):
        corner = f' rx="{rx:.3f}"' if rx else ""
        return f'  <rect x="{x:.3f}" y="{y:.3f}" width="{side:.3f}" height="{side:.3f}"{corner} fill="{colour(fill)}"/>\n'

    side = size - 2 * g["margin"]
    shapes = rect(g["margin"], g["margin"], side, SNIPPET, g["radius"])
    shapes += rect(g["margin"] + g["rim"], g["margin"] + g["rim"], side - 2 * g["rim"], BACKGROUND,
                   g["radius"] - g["rim"])
    for i in range(3):
        shapes += rect(g["left"] + i * (g["dot"] + g["gap"]), g["top"], g["dot"], BRIGHT if i == 1 else DIM)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">\n'
            + shapes + "</svg>\n").encode()


def png(size):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            row.extend(coverage(size, x, y))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """An ICO container whose entries are PNG images (size -> bytes)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return header + entries + blobs


def icns(images):
    """An ICNS container with PNG entries (type code -> bytes)."""
    body = b"".join(code + struct.pack(">I", len(data) + 8) + data for code, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    os.makedirs(out, exist_ok=True)
    sizes = {s: png(s) for s in (16, 32, 64, 128, 256)}
    files = {
        "32x32.png": sizes[32],
        "128x128.png": sizes[128],
        "128x128@2x.png": sizes[256],
        "icon.ico": ico([(16, sizes[16]), (32, sizes[32]), (64, sizes[64]), (256, sizes[256])]),
        "icon.icns": icns([(b"icp4", sizes[16]), (b"icp5", sizes[32]), (b"icp6", sizes[64]),
                           (b"ic07", sizes[128]), (b"ic08", sizes[256])]),
        "icon.svg": svg(),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
