#!/usr/bin/env python3
"""Draws Kestrune.exe's icon: a parcel under a magnifying glass, one 32 x 32
image of 256 colours, written as src/gui/win32/Kestrune.ico.

Usage: scripts/draw-win64-icon.py [OUTPUT]   (run it again after changing the picture)
"""
import math
import struct
import sys
from pathlib import Path

SIZE = 32
SUPERSAMPLING = 4  # samples per pixel along each axis, for smooth edges


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def near_segment(x, y, a, b, half_width):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= half_width


def near_outline(x, y, points, half_width):
    return any(near_segment(x, y, points[i - 1], points[i], half_width) for i in range(len(points)))


# The picture, back to front; each layer is (test, colour).
FRONT = [(3, 11), (20, 11), (20, 29), (3, 29)]
TOP = [(3, 11), (9, 5), (26, 5), (20, 11)]
SIDE = [(20, 11), (26, 5), (26, 23), (20, 29)]
TAPE_FRONT = [(10, 11), (13, 11), (13, 29), (10, 29)]
TAPE_TOP = [(10, 11), (16, 5), (19, 5), (13, 11)]
LENS_CENTRE, LENS_RADIUS, RING = (19.5, 16.5), 7.0, 1.6
HANDLE = ((24.5, 21.5), (29.5, 27.5))

LAYERS = [
    (lambda x, y: inside_polygon(x, y, FRONT), (214, 160, 96)),
    (lambda x, y: inside_polygon(x, y, TOP), (238, 196, 132)),
    (lambda x, y: inside_polygon(x, y, SIDE), (168, 116, 62)),
    (lambda x, y: inside_polygon(x, y, TAPE_FRONT) or inside_polygon(x, y, TAPE_TOP),
     (246, 232, 200)),
    (lambda x, y: near_outline(x, y, FRONT, 0.6) or near_outline(x, y, TOP, 0.6)
     or near_outline(x, y, SIDE, 0.6), (92, 56, 24)),
    (lambda x, y: near_segment(x, y, *HANDLE, 1.9), (48, 40, 36)),
    (lambda x, y: math.dist((x, y), LENS_CENTRE) <= LENS_RADIUS - RING, (176, 216, 244)),
    (lambda x, y: math.dist((x, y), (LENS_CENTRE[0] - 2.5, LENS_CENTRE[1] - 2.5)) <= 1.6,
     (250, 252, 255)),
    (lambda x, y: abs(math.dist((x, y), LENS_CENTRE) - (LENS_RADIUS - RING / 2)) <= RING / 2,
     (40, 48, 64)),
]


def render():
    """Rows of pixels, top first: an (r, g, b) colour or None where transparent."""
    rows = []
    n = SUPERSAMPLING
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            samples = []
            for sy in range(n):
                for sx in range(n):
                    x, y = px + (sx + 0.5) / n, py + (sy + 0.5) / n
                    colour = None
                    for test, layer_colour in LAYERS:
                        if test(x, y):
                            colour = layer_colour
                    if colour:
                        samples.append(colour)
            if len(samples) * 2 < n * n:
                row.append(None)
            else:
                row.append(tuple(round(sum(c[i] for c in samples) / len(samples)) for i in range(3)))
        rows.append(row)
    return rows


def palette_for(rows):
    """256 colours: the picture's own when they fit, else a colour cube and greys."""
    colours = sorted({c for row in rows for c in row if c})
    if len(colours) < 256:
        palette = [(0, 0, 0)] + [c for c in colours if c != (0, 0, 0)]
    else:
        palette = [(r, g, b) for r in range(0, 256, 51) for g in range(0, 256, 51)
                   for b in range(0, 256, 51)]
        palette += [(v, v, v) for v in range(6, 246, 6)][:256 - len(palette)]
    return palette + [(0, 0, 0)] * (256 - len(palette))


def nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((palette[i][k] - colour[k]) ** 2 for k in range(3)))


def ico_bytes(rows):
    palette = palette_for(rows)
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bitmaps are stored bottom-up
        bits = 0
        for x, colour in enumerate(row):
            pixels.append(nearest(palette, colour) if colour else 0)
            if colour is None:
                bits |= 1 << (31 - x)
        mask += bits.to_bytes(4, "big")
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0,
                         len(pixels) + len(mask), 0, 0, 256, 0)
    colour_table = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette)
    image = header + colour_table + bytes(pixels) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return directory + entry + image


def main():
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else (
        Path(__file__).resolve().parent.parent / "src" / "gui" / "win32" / "Kestrune.ico")
    output.write_bytes(ico_bytes(render()))
    print(output)


if __name__ == "__main__":
    main()
