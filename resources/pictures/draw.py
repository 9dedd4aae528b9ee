#!/usr/bin/env python3
"""Draws the plug-in's pictures from simple shapes (no outside artwork) and writes them beside this script:
the switch glyphs plug_on.bmp / plug_off.bmp (32 x 32), the small button glyphs (16 x 16), the about window's
logo (64 x 64) and the window and tray icon murmurel.ico (32 x 32 and 16 x 16). resources/murmurel.rc compiles
them into the DLL. Run it again after changing a drawing; the outputs are kept in the repository.

Bitmaps are 24-bit with the light grey 192,192,192 as background: the view turns that grey into the desktop's face
colour when it loads them."""

import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FACE = (192, 192, 192)
SAMPLES = 4  # per axis: anti-aliasing by supersampling


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_out, r_in):
    return lambda x, y: r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def round_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def render(size, layers, background):
    """layers: [(shape, (r, g, b))] painted in order over the background (None: transparent). Returns rows of
    (r, g, b, a) from top to bottom."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    colour = None
                    for shape, fill in layers:
                        if shape(x, y):
                            colour = fill
                    if colour is None:
                        colour = background
                    if colour is None:
                        continue
                    acc[0] += colour[0]
                    acc[1] += colour[1]
                    acc[2] += colour[2]
                    acc[3] += 1
            n = SAMPLES * SAMPLES
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            elif background is None:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                            round(255 * acc[3] / n)))
            else:
                row.append((round(acc[0] / n), round(acc[1] / n), round(acc[2] / n), 255))
        rows.append(row)
    return rows


def keep_off_3d_greys(colour):
    """LR_LOADMAP3DCOLORS also remaps the greys 128 and 223: nudge drawn pixels off them."""
    r, g, b = colour[:3]
    for grey in (128, 223):
        if (r, g, b) == (grey, grey, grey):
            return (grey + 1, grey + 1, grey + 1)
    if (r, g, b) == FACE and colour[3] == 255:
        return FACE
    return (r, g, b)


def write_bmp(name, rows):
    size = len(rows)
    stride = (size * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for pixel in row:
            r, g, b = keep_off_3d_greys(pixel)
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        pixels += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(header + info + pixels)


def icon_image(rows):
    size = len(rows)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return info + xor + mask


def write_ico(name, images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for rows in images:
        blob = icon_image(rows)
        size = len(rows)
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(header + entries + data)


def power_glyph(disc):
    """A round switch with the power sign: green (plug_on: click to switch on) or red (plug_off)."""
    white = (255, 255, 255)
    sign_ring = minus(ring(16, 17, 9, 6.2), polygon([(16, 17), (9, 2), (23, 2)]))
    return [
        (circle(16, 16, 15), (40, 40, 40)),
        (circle(16, 16, 14), disc),
        (sign_ring, white),
        (round_rect(14.6, 5, 17.4, 17, 1.4), white),
    ]


def log_glyph():
    dark = (40, 40, 40)
    lines = union(*[rect(4.5, y, 11.5, y + 1) for y in (4.5, 7, 9.5, 12)])
    return [(rect(2, 1, 14, 15), dark), (rect(3, 2, 13, 14), (255, 255, 255)), (lines, (60, 90, 170))]


def connections_glyph():
    blue = (40, 90, 180)
    teal = (30, 140, 130)
    back = union(circle(11, 5, 2.6), minus(circle(11, 14, 5), rect(0, 14, 16, 16)))
    front = union(circle(5.5, 6.5, 2.8), minus(circle(5.5, 15.5, 5.2), rect(0, 15.2, 16, 16)))
    return [(back, teal), (front, blue)]


def settings_glyph():
    dark = (70, 70, 80)
    teeth = []
    for k in range(8):
        angle = k * math.pi / 4
        cx, cy = 8 + 5.6 * math.cos(angle), 8 + 5.6 * math.sin(angle)
        teeth.append(circle(cx, cy, 1.7))
    gear = minus(union(circle(8, 8, 5.2), *teeth), circle(8, 8, 2.2))
    return [(gear, dark)]


def bubble(scale, colour):
    """The Murmurel sign: a speech bubble with three dots (a murmur), in a square of 32 * scale."""
    s = scale
    body = round_rect(2 * s, 4 * s, 30 * s, 23 * s, 6 * s)
    tail = polygon([(8 * s, 21 * s), (7 * s, 30 * s), (16 * s, 22 * s)])
    dots = union(*[circle(x * s, 13.5 * s, 2.3 * s) for x in (10, 16, 22)])
    outline = union(round_rect(1 * s, 3 * s, 31 * s, 24 * s, 7 * s),
                    polygon([(7 * s, 20 * s), (5.6 * s, 31.5 * s), (18 * s, 22 * s)]))
    return [(outline, (20, 50, 110)), (union(body, tail), colour), (dots, (255, 255, 255))]


def main():
    write_bmp("plug_on.bmp", render(32, power_glyph((40, 160, 60)), FACE))
    write_bmp("plug_off.bmp", render(32, power_glyph((200, 40, 40)), FACE))
    write_bmp("log_glyph.bmp", render(16, log_glyph(), FACE))
    write_bmp("connections_glyph.bmp", render(16, connections_glyph(), FACE))
    write_bmp("settings_glyph.bmp", render(16, settings_glyph(), FACE))
    write_bmp("logo.bmp", render(64, bubble(2, (50, 110, 200)), FACE))
    write_ico("murmurel.ico", [render(32, bubble(1, (50, 110, 200)), None),
                               render(16, bubble(0.5, (50, 110, 200)), None)])


if __name__ == "__main__":
    main()
