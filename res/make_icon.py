#!/usr/bin/env python3
"""Draws the TKR icon (tkr.ico): a black clock face with an orange rim
(red and yellow pixels alternating), hour marks, yellow hands and, in the
large image, a red second hand.

Two images, 32x32 and 16x16, each 16 colours (4 bits per pixel, the standard
16-colour palette) with a 1-bit transparency mask. Standard library only.

    python3 res/make_icon.py [OUT.ico]      (default: tkr.ico beside this script)
"""
import math
import os
import struct
import sys

# The standard 16-colour palette, as (R, G, B), in the system's order.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, RED, YELLOW, WHITE = 0, 9, 11, 15
TRANSPARENT = None


def seg_dist(px, py, ax, ay, bx, by):
    """Distance from point p to the segment a-b."""
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def hand_end(c, length, minutes):
    """End point of a hand of this length at a position given in minutes (0-60)."""
    a = math.radians(minutes * 6.0)
    return c + length * math.sin(a), c - length * math.cos(a)


def draw(n):
    """Pixel rows (top row first) of palette indices or TRANSPARENT."""
    c = (n - 1) / 2.0          # centre, between pixels
    s = n / 32.0               # scale from the 32-pixel design
    rim_out, rim_in = 15.6 * s, 13.4 * s
    if n >= 32:
        marks = range(12)
        hands = [  # (minutes, length, half width, colour), drawn in this order
            (50, 7.0, 1.0, YELLOW),   # hour hand at ten
            (10, 10.5, 0.7, YELLOW),  # minute hand at two
            (30, 11.5, 0.5, RED),     # second hand at thirty
        ]
    else:
        marks = (0, 3, 6, 9)
        hands = [(15, 3.8, 0.5, YELLOW), (0, 5.2, 0.5, YELLOW)]  # three o'clock
    rows = []
    for y in range(n):
        row = []
        for x in range(n):
            r = math.hypot(x - c, y - c)
            if r > rim_out:
                row.append(TRANSPARENT)
                continue
            if r >= rim_in:
                # Red and yellow alternating read as orange.
                row.append(RED if (x + y) % 2 else YELLOW)
                continue
            colour = BLACK
            for h in marks:
                ax, ay = hand_end(c, rim_in - 1.0 * s, h * 5)
                bx, by = hand_end(c, rim_in - (3.5 if h % 3 == 0 else 2.2) * s, h * 5)
                if seg_dist(x, y, ax, ay, bx, by) <= (0.7 if n >= 32 else 0.5):
                    colour = WHITE if h % 3 == 0 and n >= 32 else YELLOW
            for minutes, length, half, col in hands:
                ex, ey = hand_end(c, length, minutes)
                if seg_dist(x, y, c, c, ex, ey) <= half:
                    colour = col
            if r <= 1.2 * s:
                colour = RED
            row.append(colour)
        rows.append(row)
    return rows


def bmp_image(rows):
    """One icon image: BITMAPINFOHEADER, palette, 4-bit colours, 1-bit mask."""
    n = len(rows)
    xor_stride = ((n * 4 + 31) // 32) * 4
    and_stride = ((n + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, v in enumerate(row):
            idx = BLACK if v is TRANSPARENT else v
            line[x // 2] |= idx << (4 if x % 2 == 0 else 0)
            if v is TRANSPARENT:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(xor) + bytes(mask)


def ico(sizes):
    images = [bmp_image(draw(n)) for n in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, img in zip(sizes, images):
        out += struct.pack('<BBBBHHII', n, n, 16, 0, 1, 4, len(img), offset)
        offset += len(img)
    return out + b''.join(images)


if __name__ == '__main__':
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'tkr.ico')
    with open(target, 'wb') as f:
        f.write(ico([32, 16]))
