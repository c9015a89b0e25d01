#!/usr/bin/env python3
"""Draws the connection manager's skin: every bitmap, icon, cursor and
animation that the widgets and windows load, with the resource ids and sizes
they expect, and a resource script that lists them.

    genskin.py OUTDIR      writes OUTDIR/skin.rc and the image files beside it,
                           and the wizard's WPS result pictures in OUTDIR/res/

Only the standard library is used; the same input gives the same bytes."""

import os
import struct
import sys

# ---- a small RGB canvas -------------------------------------------------------

class Canvas:
    def __init__(self, w, h, color=(255, 255, 255)):
        self.w, self.h = w, h
        self.px = bytearray(bytes(color) * (w * h))

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 3
            self.px[i:i + 3] = bytes(c)

    def get(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.px[i:i + 3])

    def rect(self, x0, y0, x1, y1, c):
        """Fills [x0, x1) x [y0, y1)."""
        x0, y0 = max(0, x0), max(0, y0)
        x1, y1 = min(self.w, x1), min(self.h, y1)
        if x1 <= x0:
            return
        row = bytes(c) * (x1 - x0)
        for y in range(y0, y1):
            i = (y * self.w + x0) * 3
            self.px[i:i + len(row)] = row

    def frame(self, x0, y0, x1, y1, c):
        self.rect(x0, y0, x1, y0 + 1, c)
        self.rect(x0, y1 - 1, x1, y1, c)
        self.rect(x0, y0, x0 + 1, y1, c)
        self.rect(x1 - 1, y0, x1, y1, c)

    def vgradient(self, x0, y0, x1, y1, top, bottom):
        n = max(1, y1 - y0 - 1)
        for k, y in enumerate(range(y0, y1)):
            c = tuple(int(top[i] + (bottom[i] - top[i]) * k / n) for i in range(3))
            self.rect(x0, y, x1, y + 1, c)

    def hgradient(self, x0, y0, x1, y1, left, right):
        n = max(1, x1 - x0 - 1)
        for k, x in enumerate(range(x0, x1)):
            c = tuple(int(left[i] + (right[i] - left[i]) * k / n) for i in range(3))
            self.rect(x, y0, x + 1, y1, c)

    def disc(self, cx, cy, r, c, inner=None):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                d2 = (x - cx) ** 2 + (y - cy) ** 2
                if d2 <= r * r and (inner is None or d2 >= inner * inner):
                    self.put(x, y, c)

    def round_corners(self, r, outside):
        for (cx, cy) in ((r, r), (self.w - 1 - r, r), (r, self.h - 1 - r), (self.w - 1 - r, self.h - 1 - r)):
            for y in range(self.h):
                for x in range(self.w):
                    inx = (x < r and cx == r) or (x > self.w - 1 - r and cx != r)
                    iny = (y < r and cy == r) or (y > self.h - 1 - r and cy != r)
                    if inx and iny and (x - cx) ** 2 + (y - cy) ** 2 > r * r:
                        self.put(x, y, outside)

    def text(self, x, y, s, c, scale=1):
        for ch in s.upper():
            glyph = FONT.get(ch)
            if glyph is None:
                x += 4 * scale
                continue
            for gy, row in enumerate(glyph):
                for gx, bit in enumerate(row):
                    if bit == '#':
                        self.rect(x + gx * scale, y + gy * scale, x + (gx + 1) * scale, y + (gy + 1) * scale, c)
            x += (len(glyph[0]) + 1) * scale

    def text_width(self, s, scale=1):
        return sum(((len(FONT[ch][0]) if ch in FONT else 3) + 1) * scale for ch in s.upper()) - scale


FONT = {}
_glyphs = """
A .##. #..# #..# #### #..# #..# #..#
B ###. #..# #..# ###. #..# #..# ###.
C .### #... #... #... #... #... .###
D ###. #..# #..# #..# #..# #..# ###.
E #### #... #... ###. #... #... ####
F #### #... #... ###. #... #... #...
G .### #... #... #.## #..# #..# .###
H #..# #..# #..# #### #..# #..# #..#
I ### .#. .#. .#. .#. .#. ###
J ..## ...# ...# ...# ...# #..# .##.
K #..# #.#. ##.. #... ##.. #.#. #..#
L #... #... #... #... #... #... ####
M #...# ##.## #.#.# #...# #...# #...# #...#
N #..# ##.# #.## #..# #..# #..# #..#
O .##. #..# #..# #..# #..# #..# .##.
P ###. #..# #..# ###. #... #... #...
Q .##. #..# #..# #..# #.## #..# .###
R ###. #..# #..# ###. #.#. #..# #..#
S .### #... #... .##. ...# ...# ###.
T ##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..
U #..# #..# #..# #..# #..# #..# .##.
V #...# #...# #...# #...# .#.#. .#.#. ..#..
W #...# #...# #...# #.#.# #.#.# ##.## #...#
X #..# #..# .##. .##. .##. #..# #..#
Y #...# #...# .#.#. ..#.. ..#.. ..#.. ..#..
Z #### ...# ..#. .#.. #... #... ####
0 .##. #..# #.## #..# ##.# #..# .##.
1 .#. ##. .#. .#. .#. .#. ###
2 .##. #..# ...# ..#. .#.. #... ####
3 ###. ...# ...# .##. ...# ...# ###.
4 #..# #..# #..# #### ...# ...# ...#
5 #### #... ###. ...# ...# #..# .##.
6 .##. #... #... ###. #..# #..# .##.
7 #### ...# ..#. .#.. .#.. .#.. .#..
8 .##. #..# #..# .##. #..# #..# .##.
9 .##. #..# #..# .### ...# ...# .##.
- .... .... .... #### .... .... ....
> #... .#.. ..#. ...# ..#. .#.. #...
< ...# ..#. .#.. #... .#.. ..#. ...#
! # # # # # . #
"""
for _line in _glyphs.strip().splitlines():
    _parts = _line.split()
    FONT[_parts[0]] = _parts[1:]

# ---- file formats ---------------------------------------------------------------

def bmp24(c):
    stride = (c.w * 3 + 3) & ~3
    rows = []
    for y in range(c.h - 1, -1, -1):
        row = bytearray()
        for x in range(c.w):
            r, g, b = c.get(x, y)
            row += bytes((b, g, r))
        row += b'\0' * (stride - c.w * 3)
        rows.append(bytes(row))
    data = b''.join(rows)
    header = struct.pack('<IiiHHIIiiII', 40, c.w, c.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return b'BM' + struct.pack('<IHHI', 14 + 40 + len(data), 0, 0, 14 + 40) + header + data


def icon_image(c, transparent):
    """A 32-bit icon image (colour with alpha, then the AND mask)."""
    xor = bytearray()
    for y in range(c.h - 1, -1, -1):
        for x in range(c.w):
            r, g, b = c.get(x, y)
            a = 0 if (r, g, b) == transparent else 255
            xor += bytes((b, g, r, a))
    mask_stride = ((c.w + 31) // 32) * 4
    mask = bytearray()
    for y in range(c.h - 1, -1, -1):
        row = bytearray(mask_stride)
        for x in range(c.w):
            if c.get(x, y) == transparent:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    header = struct.pack('<IiiHHIIiiII', 40, c.w, c.h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + bytes(xor) + bytes(mask)


def ico(images, transparent, cursor_hotspot=None):
    kind = 2 if cursor_hotspot else 1
    out = struct.pack('<HHH', 0, kind, len(images))
    offset = 6 + 16 * len(images)
    blobs = []
    for c in images:
        blob = icon_image(c, transparent)
        if cursor_hotspot:
            hx, hy = cursor_hotspot
            entry = struct.pack('<BBBBHHII', c.w % 256, c.h % 256, 0, 0, hx, hy, len(blob), offset)
        else:
            entry = struct.pack('<BBBBHHII', c.w % 256, c.h % 256, 0, 0, 1, 32, len(blob), offset)
        out += entry
        blobs.append(blob)
        offset += len(blob)
    return out + b''.join(blobs)


def avi(frames, fps):
    """An uncompressed 8-bit AVI from equally sized canvases (palette from the frames)."""
    w, h = frames[0].w, frames[0].h
    palette = []
    index = {}
    for f in frames:
        for i in range(0, len(f.px), 3):
            c = bytes(f.px[i:i + 3])
            if c not in index:
                if len(palette) >= 256:
                    raise ValueError('animation uses more than 256 colours')
                index[c] = len(palette)
                palette.append(c)
    while len(palette) < 256:
        palette.append(b'\0\0\0')
    stride = (w + 3) & ~3
    chunks = []
    for f in frames:
        data = bytearray()
        for y in range(h - 1, -1, -1):
            row = bytearray(index[bytes(f.px[(y * w + x) * 3:(y * w + x) * 3 + 3])] for x in range(w))
            data += row + b'\0' * (stride - w)
        chunks.append(bytes(data))
    size = stride * h

    def chunk(tag, payload):
        pad = b'\0' if len(payload) % 2 else b''
        return tag + struct.pack('<I', len(payload)) + payload + pad

    def lst(kind, payload):
        return b'LIST' + struct.pack('<I', len(payload) + 4) + kind + payload

    usec = 1000000 // fps
    avih = struct.pack('<IIIIIIIIIIIIII', usec, size * fps, 0, 0x10, len(frames), 0, 1, size, w, h, 0, 0, 0, 0)
    strh = struct.pack('<4s4sIHHIIIIIIIIhhhh', b'vids', b'DIB ', 0, 0, 0, 0, 1, fps, 0, len(frames), size,
                       0xFFFFFFFF, 0, 0, 0, w, h)
    pal = b''.join(bytes((c[2], c[1], c[0], 0)) for c in palette)
    strf = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 8, 0, size, 0, 0, 256, 256) + pal
    hdrl = lst(b'hdrl', chunk(b'avih', avih) + lst(b'strl', chunk(b'strh', strh) + chunk(b'strf', strf)))
    movi_payload = b''
    idx = b''
    offset = 4
    for data in chunks:
        idx += struct.pack('<4sIII', b'00db', 0x10, offset, len(data))
        c = chunk(b'00db', data)
        movi_payload += c
        offset += len(c)
    movi = lst(b'movi', movi_payload)
    body = b'AVI ' + hdrl + movi + chunk(b'idx1', idx)
    return b'RIFF' + struct.pack('<I', len(body)) + body

# ---- the images -------------------------------------------------------------------

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
MAGENTA = (255, 0, 255)
GREEN = (0, 255, 0)


def shade(c, f):
    return tuple(max(0, min(255, int(v * f))) for v in c)


def lighten(c, f):
    return tuple(int(v + (255 - v) * f) for v in c)


def skin_button(fill, border, highlight):
    c = Canvas(84, 23, fill)
    c.vgradient(1, 1, 83, 12, highlight, fill)
    c.frame(0, 0, 84, 23, border)
    return c


def tab(chosen):
    c = Canvas(148, 21, (250, 250, 250) if chosen else (196, 198, 204))
    if chosen:
        c.rect(0, 17, 148, 21, (40, 96, 180))
    c.frame(0, 0, 148, 21, (120, 124, 132))
    return c


def strip(w, state_h, base, label=''):
    """A vertical strip of four states: normal, pressed, hovered, disabled."""
    c = Canvas(w, state_h * 4, WHITE)
    looks = [base, shade(base, 0.7), lighten(base, 0.35), (170, 170, 170)]
    for k, col in enumerate(looks):
        y0 = k * state_h
        c.vgradient(0, y0, w, y0 + state_h, lighten(col, 0.2), col)
        c.frame(0, y0, w, y0 + state_h, shade(col, 0.6))
        if label:
            tw = c.text_width(label)
            c.text((w - tw) // 2, y0 + (state_h - 7) // 2, label, WHITE if k != 3 else (120, 120, 120))
    return c


def background(w, h, hue, title, subtitle=''):
    c = Canvas(w, h, WHITE)
    c.vgradient(0, 0, w, 54, shade(hue, 0.55), hue)
    c.text(14, 14, title, WHITE, 3)
    if subtitle:
        c.text(16, 40, subtitle, lighten(hue, 0.7))
    c.rect(0, 54, w, 56, shade(hue, 0.4))
    c.vgradient(0, h - 24, w, h, WHITE, lighten(hue, 0.75))
    return c


def main_background(hue, brand):
    c = Canvas(530, 339, WHITE)
    c.rect(0, 0, 530, 44, BLACK)  # the status strip behind the black fields
    c.vgradient(0, 44, 530, 95, hue, shade(hue, 0.6))
    c.text(300, 58, brand, WHITE, 3)
    c.rect(0, 95, 530, 96, shade(hue, 0.5))
    c.vgradient(0, 96, 530, 339, WHITE, lighten(hue, 0.85))
    return c


def padlock():
    c = Canvas(16, 20, GREEN)
    c.disc(7.5, 7, 5.5, (200, 150, 20), inner=3.5)
    c.rect(0, 7, 16, 9, GREEN)
    c.rect(2, 5, 4, 9, (200, 150, 20))
    c.rect(12, 5, 14, 9, (200, 150, 20))
    c.rect(1, 9, 15, 19, (230, 180, 30))
    c.frame(1, 9, 15, 19, (150, 100, 10))
    c.rect(7, 12, 9, 16, (90, 60, 10))
    return c


def push_picture(hot):
    c = Canvas(50, 50, MAGENTA)
    ring = (240, 140, 20) if hot else (150, 150, 160)
    c.disc(24.5, 24.5, 23, ring)
    c.disc(24.5, 24.5, 17, (250, 250, 250) if hot else (225, 225, 230))
    c.text(25 - c.text_width('WPS') // 2, 21, 'WPS', ring)
    return c


def signal_icon(size, bars, color):
    c = Canvas(size, size, MAGENTA)
    n = 4
    bw = max(2, size // 6)
    for k in range(n):
        x = 1 + k * (bw + 1)
        top = size - 2 - (k + 1) * (size - 3) // n
        col = color if k < bars else (180, 180, 180)
        c.rect(x, top, x + bw, size - 1, col)
    if bars == 0:
        for i in range(size // 2):
            c.put(size - 2 - i, i + 1, (220, 30, 30))
            c.put(size - 2 - i, i + 2, (220, 30, 30))
            c.put(size // 2 + i - 1, i + 1, (220, 30, 30))
            c.put(size // 2 + i - 1, i + 2, (220, 30, 30))
    return c


def app_icon(size, hue):
    c = Canvas(size, size, MAGENTA)
    c.disc((size - 1) / 2, (size - 1) / 2, size / 2 - 0.5, hue)
    for r in (size * 0.35, size * 0.22):
        c.disc((size - 1) / 2, size * 0.72, r, WHITE, inner=r - max(1, size / 16))
    c.rect(0, int(size * 0.72), size, size, MAGENTA)
    c.disc((size - 1) / 2, (size - 1) / 2, size / 2 - 0.5, hue, inner=size / 2 - 1.5)
    c.disc((size - 1) / 2, size * 0.72, max(1, size / 12), WHITE)
    return c


def list_icon(kind):
    c = Canvas(16, 16, MAGENTA)
    if kind == 'infra':
        c.rect(7, 3, 9, 15, (60, 60, 70))
        c.disc(7.5, 3, 2, (40, 96, 180))
        c.rect(4, 14, 12, 16, (60, 60, 70))
    elif kind == 'adhoc':
        for x0 in (0, 9):
            c.rect(x0, 4, x0 + 7, 10, (40, 96, 180))
            c.frame(x0, 4, x0 + 7, 10, (30, 30, 40))
            c.rect(x0 + 2, 11, x0 + 5, 13, (30, 30, 40))
        c.rect(7, 7, 9, 8, (30, 30, 40))
    elif kind == 'lock':
        c.disc(7.5, 6, 4, (200, 150, 20), inner=2.5)
        c.rect(0, 6, 16, 7, MAGENTA)
        c.rect(3, 4, 5, 8, (200, 150, 20))
        c.rect(10, 4, 12, 8, (200, 150, 20))
        c.rect(2, 7, 14, 15, (230, 180, 30))
        c.frame(2, 7, 14, 15, (150, 100, 10))
    else:
        c.disc(7.5, 7.5, 6.5, (120, 120, 130))
        c.disc(7.5, 7.5, 3, WHITE)
    return c


def hand_cursor(color):
    c = Canvas(32, 32, MAGENTA)
    c.rect(6, 1, 10, 14, color)
    c.frame(5, 0, 11, 14, BLACK)
    c.rect(6, 12, 20, 24, color)
    c.frame(5, 12, 21, 25, BLACK)
    for x in (10, 14, 18):
        c.rect(x, 8, x + 1, 12, BLACK)
    return c


def wps_result(ok, card):
    """A WPS result picture (325 x 111): a tick or a cross beside the adapter
    (a PC card for the card-picture models, else a USB stick)."""
    c = Canvas(325, 111, WHITE)
    mark = (30, 150, 60) if ok else (200, 40, 40)
    c.frame(0, 0, 325, 111, (200, 200, 205))
    if card:
        c.rect(20, 30, 110, 80, (70, 80, 95))
        c.rect(26, 36, 104, 74, (110, 120, 140))
    else:
        c.rect(20, 42, 100, 68, (70, 80, 95))
        c.rect(100, 47, 120, 63, (190, 190, 195))
    c.disc(230, 55, 40, mark)
    c.disc(230, 55, 32, WHITE)
    if ok:
        for k in range(18):
            c.rect(208 + k, 55 + k // 2, 212 + k, 61 + k // 2, mark)
        for k in range(30):
            c.rect(224 + k, 64 - k, 228 + k, 70 - k, mark)
    else:
        for k in range(40):
            c.rect(210 + k, 35 + k, 215 + k, 40 + k, mark)
            c.rect(250 - k, 35 + k, 255 - k, 40 + k, mark)
    c.text(150, 96, 'SUCCESS' if ok else 'FAILED', mark)
    return c


def animation(kind, hue):
    frames = []
    for k in range(8):
        c = Canvas(120, 40, WHITE)
        if kind == 'running':
            for i in range(8):
                col = hue if i == k else (200, 200, 205)
                c.rect(6 + i * 14, 16, 6 + i * 14 + 10, 26, col)
        else:  # two boxes exchanging a token
            c.rect(4, 10, 28, 32, shade(hue, 0.7))
            c.rect(92, 10, 116, 32, shade(hue, 0.7))
            x = 32 + (k * 52) // 7
            c.rect(x, 17, x + 8, 25, hue)
        frames.append(c)
    return avi(frames, 8)


NORVANE = (40, 96, 180)
CASAVO = (168, 60, 40)

PRODUCT_STRIPS = [234, 163, 235, 244, 258, 290, 250, 251, 255, 267, 268, 259, 272, 274, 280, 281, 285, 292]
WIZARD_BACKGROUNDS = {
    236: 'QNB-301', 237: 'QNB-302', 238: 'QNU-401', 245: 'QNA-211', 257: 'QNA-204', 289: 'QNA-202',
    247: 'QNA-205', 252: 'QNA-209', 254: 'QNA-206', 282: 'QNA-201', 312: 'QNA-203E', 269: 'QHE501',
    270: 'QHE502', 260: 'QHE503', 276: 'QNA-212', 275: 'QNA-207', 279: 'QNA-210', 278: 'QNA-208',
    288: 'QNA-210E', 287: 'QNA-208E', 293: 'QNA-203',
}


def hue_for(n):
    palette = [(40, 96, 180), (20, 130, 120), (110, 70, 170), (30, 110, 60), (170, 100, 20), (60, 90, 140)]
    return palette[n % len(palette)]


def build(out):
    os.makedirs(out, exist_ok=True)
    entries = []  # (id, kind, file name, bytes)

    def add(rid, kind, data, ext):
        name = '%s_%d.%s' % (kind.lower(), rid, ext)
        entries.append((rid, kind, name, data))

    add(145, 'BITMAP', bmp24(skin_button((40, 96, 180), (20, 50, 110), (120, 160, 230))), 'bmp')
    add(147, 'BITMAP', bmp24(skin_button((230, 140, 30), (150, 80, 10), (250, 200, 120))), 'bmp')
    add(146, 'BITMAP', bmp24(skin_button((170, 170, 170), (120, 120, 120), (210, 210, 210))), 'bmp')
    add(150, 'BITMAP', bmp24(tab(True)), 'bmp')
    add(142, 'BITMAP', bmp24(tab(False)), 'bmp')
    support = Canvas(109, 22, (60, 64, 72))
    support.vgradient(0, 0, 109, 22, (90, 94, 104), (40, 42, 48))
    support.frame(0, 0, 109, 22, (20, 20, 24))
    add(228, 'BITMAP', bmp24(support), 'bmp')
    add(144, 'BITMAP', bmp24(padlock()), 'bmp')
    add(175, 'BITMAP', bmp24(main_background(NORVANE, 'NORVANE')), 'bmp')
    add(261, 'BITMAP', bmp24(main_background(CASAVO, 'CASAVO')), 'bmp')
    for k, rid in enumerate(PRODUCT_STRIPS):
        add(rid, 'BITMAP', bmp24(strip(110, 21, hue_for(k), 'ADAPTER')), 'bmp')
    add(178, 'BITMAP', bmp24(strip(109, 22, (60, 64, 72), '<<CLOSE')), 'bmp')
    add(179, 'BITMAP', bmp24(background(220, 283, NORVANE, 'HELP')), 'bmp')
    add(262, 'BITMAP', bmp24(background(220, 283, CASAVO, 'HELP')), 'bmp')
    for rid, hue, brand in ((177, NORVANE, 'NORVANE'), (263, CASAVO, 'CASAVO')):
        logo = Canvas(160, 60, WHITE)
        logo.vgradient(0, 0, 160, 60, lighten(hue, 0.3), hue)
        logo.text(80 - logo.text_width(brand, 2) // 2, 23, brand, WHITE, 2)
        add(rid, 'BITMAP', bmp24(logo), 'bmp')
    advanced = Canvas(160, 20, (225, 228, 235))
    advanced.frame(0, 0, 160, 20, (120, 124, 132))
    advanced.text(80 - advanced.text_width('ADVANCED') // 2, 7, 'ADVANCED', (40, 40, 50))
    add(233, 'BITMAP', bmp24(advanced), 'bmp')
    pressed = Canvas(160, 20, (190, 196, 210))
    pressed.frame(0, 0, 160, 20, (80, 84, 92))
    pressed.text(81 - pressed.text_width('ADVANCED') // 2, 8, 'ADVANCED', (20, 20, 30))
    add(232, 'BITMAP', bmp24(pressed), 'bmp')
    add(296, 'BITMAP', bmp24(push_picture(True)), 'bmp')
    add(298, 'BITMAP', bmp24(push_picture(False)), 'bmp')
    for k, (rid, model) in enumerate(sorted(WIZARD_BACKGROUNDS.items())):
        hue = CASAVO if model.startswith('QHE') else hue_for(k)
        brand = 'CASAVO' if model.startswith('QHE') else 'NORVANE'
        add(rid, 'BITMAP', bmp24(background(516, 410, hue, brand, model)), 'bmp')

    for rid, hue in ((128, NORVANE), (266, CASAVO)):
        add(rid, 'ICON', ico([app_icon(16, hue), app_icon(32, hue)], MAGENTA), 'ico')
    # Signal bands: tray icons 155..159 and button icons 239..243.
    bands = {155: 0, 156: 1, 159: 2, 158: 3, 157: 4}
    for rid, bars in bands.items():
        add(rid, 'ICON', ico([signal_icon(16, bars, (30, 160, 60)), signal_icon(32, bars, (30, 160, 60))], MAGENTA), 'ico')
    for rid, bars in ((239, 0), (240, 1), (241, 2), (242, 3), (243, 4)):
        add(rid, 'ICON', ico([signal_icon(24, bars, (60, 200, 90))], MAGENTA), 'ico')
    for rid, kind in ((136, 'infra'), (137, 'adhoc'), (138, 'lock'), (139, 'other')):
        add(rid, 'ICON', ico([list_icon(kind)], MAGENTA), 'ico')
    add(180, 'CURSOR', ico([hand_cursor((255, 255, 255))], MAGENTA, cursor_hotspot=(8, 1)), 'cur')
    add(313, 'CURSOR', ico([hand_cursor((250, 220, 120))], MAGENTA, cursor_hotspot=(8, 1)), 'cur')
    add(307, 'AVI', animation('running', NORVANE), 'avi')
    add(308, 'AVI', animation('exchange', NORVANE), 'avi')
    add(310, 'AVI', animation('running', (20, 130, 120)), 'avi')
    add(311, 'AVI', animation('exchange', (20, 130, 120)), 'avi')

    # The WPS result pictures are files the wizard reads from .\\res\\.
    pictures = {'WPS_OK.bmp': (True, False), 'WPS_Fail.bmp': (False, False),
                'WPS_OK_PC.bmp': (True, True), 'WPS_Fail_PC.bmp': (False, True)}
    os.makedirs(os.path.join(out, 'res'), exist_ok=True)
    for name, (ok, card) in sorted(pictures.items()):
        path = os.path.join(out, 'res', name)
        data = bmp24(wps_result(ok, card))
        try:
            with open(path, 'rb') as f:
                same = f.read() == data
        except OSError:
            same = False
        if not same:
            with open(path, 'wb') as f:
                f.write(data)

    lines = ['// Generated by genskin.py: the skin of the connection manager.']
    for rid, kind, name, data in entries:
        path = os.path.join(out, name)
        try:
            with open(path, 'rb') as f:
                same = f.read() == data
        except OSError:
            same = False
        if not same:
            with open(path, 'wb') as f:
                f.write(data)
        lines.append('%d %s "%s"' % (rid, kind, os.path.abspath(path).replace('\\', '/')))
    rc = '\n'.join(lines) + '\n'
    rc_path = os.path.join(out, 'skin.rc')
    try:
        with open(rc_path) as f:
            if f.read() == rc:
                return
    except OSError:
        pass
    with open(rc_path, 'w') as f:
        f.write(rc)


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit('usage: genskin.py OUTDIR')
    build(sys.argv[1])
