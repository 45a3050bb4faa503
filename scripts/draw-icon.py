#!/usr/bin/env python3
"""Draws the program's icon: one 32 x 32 image of 256 colours, written as an
indexed PNG for the Qt window and as an 8-bit .ico for the Windows one.

A packed crate under a magnifying glass on a blue tile. Standard library only.

    draw-icon.py OUT.png OUT.ico          writes the icon in both forms
    draw-icon.py --check IN.png IN.ico    fails when they are not what this script draws
"""

import struct
import sys
import zlib

SIZE = 32
SUBSAMPLES = 4  # per axis, for smooth edges
COLOURS = 256


def lerp(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_polygon(x, y, points):
    inside = False
    for i, (x1, y1) in enumerate(points):
        x2, y2 = points[i - 1]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def distance_to_segment(x, y, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return ((x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2) ** 0.5


TILE_TOP, TILE_BOTTOM = hex_colour("3a8fb7"), hex_colour("123456")
TILE_EDGE = hex_colour("0b2238")
CRATE_FRONT_TOP, CRATE_FRONT_BOTTOM = hex_colour("e2b46a"), hex_colour("a86f2c")
CRATE_LID, CRATE_SIDE = hex_colour("f3d398"), hex_colour("8a5722")
TAPE = hex_colour("f8ecd0")
CRATE_EDGE = hex_colour("4a2c0e")
RING_LIGHT, RING_DARK = hex_colour("eef2f5"), hex_colour("7d8a96")
LENS_TINT = hex_colour("bfe9ff")
HANDLE_LIGHT, HANDLE_DARK = hex_colour("c0392b"), hex_colour("5e1a12")

LENS_CENTRE, LENS_RADIUS, RING_WIDTH = (20.5, 19.5), 6.0, 1.8
CRATE_FRONT = [(5, 13), (19, 13), (19, 27), (5, 27)]
CRATE_TOP = [(5, 13), (10, 8), (24, 8), (19, 13)]
CRATE_SIDE_FACE = [(19, 13), (24, 8), (24, 22), (19, 27)]


def crate_colour(x, y):
    """The crate's colour at (x, y), or None outside it."""
    for face in (CRATE_FRONT, CRATE_TOP, CRATE_SIDE_FACE):
        if in_polygon(x, y, face):
            break
    else:
        return None
    near_edge = min(distance_to_segment(x, y, face[i - 1], face[i]) for i in range(len(face)))
    if near_edge < 0.55:
        return CRATE_EDGE
    if face is CRATE_FRONT:
        if abs(x - 12) < 1.4:
            return TAPE
        return lerp(CRATE_FRONT_TOP, CRATE_FRONT_BOTTOM, (y - 13) / 14)
    if face is CRATE_TOP:
        # The tape runs on over the lid, slanted with it.
        if abs((x - 12) - (13 - y)) < 1.4:
            return TAPE
        return CRATE_LID
    return lerp(CRATE_SIDE, CRATE_EDGE, (y - 8) / 40)


def sample(x, y):
    """RGBA of the picture at the point (x, y), in pixels from the top left."""
    if not in_rounded_rect(x, y, 0.5, 0.5, 31.5, 31.5, 5.5):
        return (0, 0, 0, 0)
    edge = not in_rounded_rect(x, y, 1.5, 1.5, 30.5, 30.5, 4.5)
    colour = TILE_EDGE if edge else lerp(TILE_TOP, TILE_BOTTOM, y / SIZE)

    crate = crate_colour(x, y)
    if crate is not None:
        colour = crate

    # Handle first, so the ring sits over its end.
    handle = distance_to_segment(x, y, (25.0, 24.0), (29.0, 28.0))
    if handle < 1.9:
        colour = lerp(HANDLE_LIGHT, HANDLE_DARK, min(1.0, handle / 1.9 + (x - 25) / 12))

    cx, cy = LENS_CENTRE
    radius = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
    if radius < LENS_RADIUS - RING_WIDTH / 2:
        # Glass: what lies behind it, lightened and tinted.
        colour = lerp(colour, LENS_TINT, 0.45)
        if (x - cx + 2) ** 2 + (y - cy + 2) ** 2 < 2.2:
            colour = lerp(colour, (255, 255, 255), 0.7)
    elif radius < LENS_RADIUS + RING_WIDTH / 2:
        light = ((cx - x) + (cy - y)) / (2 * LENS_RADIUS) + 0.5
        colour = lerp(RING_DARK, RING_LIGHT, max(0.0, min(1.0, light)))
    return (*colour, 255)


def render():
    """The picture as 32 x 32 RGBA tuples, each pixel the mean of its subsamples."""
    pixels = []
    step = 1 / SUBSAMPLES
    for row in range(SIZE):
        for column in range(SIZE):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    r, g, b, a = sample(column + (sx + 0.5) * step, row + (sy + 0.5) * step)
                    # Premultiplied, so that transparent samples add no colour.
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
            alpha = total[3] / SUBSAMPLES ** 2
            if total[3] == 0:
                pixels.append((0, 0, 0, 0))
            else:
                pixels.append(tuple(round(c / total[3]) for c in total[:3]) + (round(alpha),))
    return pixels


def median_cut(colours, count):
    """Splits the distinct colours into `count` boxes; returns each colour's box index and the
    boxes' mean colours. Deterministic: ties are broken by the order of the sorted input."""
    boxes = [sorted(colours)]
    while len(boxes) < count:
        splittable = [b for b in boxes if len(b) > 1]
        if not splittable:
            break

        def spread(box):
            return max(max(c[i] for c in box) - min(c[i] for c in box) for i in range(4))

        widest = max(splittable, key=lambda b: (spread(b), len(b)))
        boxes.remove(widest)
        channel = max(range(4), key=lambda i: max(c[i] for c in widest) - min(c[i] for c in widest))
        widest.sort(key=lambda c: (c[channel], c))
        half = len(widest) // 2
        boxes += [widest[:half], widest[half:]]
    index, palette = {}, []
    for number, box in enumerate(sorted(boxes)):
        palette.append(tuple(round(sum(c[i] for c in box) / len(box)) for i in range(4)))
        for colour in box:
            index[colour] = number
    return index, palette


def indexed_image():
    """(palette of 256 RGBA entries, 32 x 32 palette indices)."""
    pixels = render()
    distinct = sorted(set(pixels))
    if len(distinct) < COLOURS:
        sys.exit(f"draw-icon: only {len(distinct)} colours drawn; the icon needs {COLOURS}")
    index, palette = median_cut(distinct, COLOURS)
    return palette, [index[p] for p in pixels]


def png_chunks(palette, indices):
    """The PNG's chunks in order, as (type, data) pairs; IDAT holds the raw rows."""
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 3, 0, 0, 0)  # 8-bit palette indices
    plte = bytes(v for colour in palette for v in colour[:3])
    trns = bytes(colour[3] for colour in palette)
    rows = b"".join(b"\x00" + bytes(indices[r * SIZE:(r + 1) * SIZE]) for r in range(SIZE))
    return [(b"IHDR", header), (b"PLTE", plte), (b"tRNS", trns), (b"IDAT", rows), (b"IEND", b"")]


def encode(chunks):
    out = bytearray(b"\x89PNG\r\n\x1a\n")
    for kind, data in chunks:
        if kind == b"IDAT":
            data = zlib.compress(data, 9)
        out += struct.pack(">I", len(data)) + kind + data
        out += struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return bytes(out)


def ico(palette, indices):
    """A one-image .ico: 8-bit pixels with their 256-colour table, and the AND
    mask that makes the transparent corners transparent."""
    pixels, mask = bytearray(), bytearray()
    for r in reversed(range(SIZE)):  # bitmaps are stored bottom-up
        row = indices[r * SIZE:(r + 1) * SIZE]
        pixels += bytes(row)
        bits = 0
        for x, i in enumerate(row):
            if palette[i][3] < 128:
                bits |= 1 << (SIZE - 1 - x)
        mask += bits.to_bytes(SIZE // 8, "big")
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0,
                         len(pixels) + len(mask), 0, 0, COLOURS, 0)
    colours = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b, _ in palette)
    image = header + colours + bytes(pixels) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return directory + entry + image


def decode(png):
    """The chunks of a PNG as (type, data) pairs, IDAT decompressed."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    chunks, at, idat = [], 8, b""
    while at < len(png):
        (length,) = struct.unpack(">I", png[at:at + 4])
        kind, data = png[at + 4:at + 8], png[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IDAT":
            idat += data
            continue
        if kind == b"IEND":
            chunks.append((b"IDAT", zlib.decompress(idat)))
        chunks.append((kind, data))
    return chunks


def main(argv):
    if len(argv) == 3 and not argv[1].startswith("-"):
        palette, indices = indexed_image()
        with open(argv[1], "wb") as out:
            out.write(encode(png_chunks(palette, indices)))
        with open(argv[2], "wb") as out:
            out.write(ico(palette, indices))
        return 0
    if len(argv) == 4 and argv[1] == "--check":
        palette, indices = indexed_image()
        with open(argv[2], "rb") as png, open(argv[3], "rb") as icon:
            if (decode(png.read()) != png_chunks(palette, indices)
                    or icon.read() != ico(palette, indices)):
                print(f"draw-icon: {argv[2]} or {argv[3]} differs from the drawing; rewrite "
                      f"them with {argv[0]} {argv[2]} {argv[3]}", file=sys.stderr)
                return 1
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
