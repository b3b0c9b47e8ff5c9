#!/usr/bin/env python3
"""Draws the console's skin images and its application icon.

Run from anywhere: `python3 console/resources/gen_skin.py [outdir]`.
The images land next to this script unless another directory is given.
The build does not run this script; its output is committed, and
tests/console/test_resources.cpp checks that the committed files keep the
names, sizes and pixel formats that QGlobal's skin table expects.

Only the standard library is used: a small RGBA canvas, a 5x7 bitmap font
for the role labels, a PNG writer (zlib + struct) and an ICO writer with
32-bit BMP entries.
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------- canvas


class Canvas:
    """RGBA canvas; `alpha` says whether the PNG keeps the alpha channel."""

    def __init__(self, w, h, alpha=False, fill=(0, 0, 0, 0)):
        self.w, self.h, self.alpha = w, h, alpha
        self.px = bytearray(bytes(fill) * (w * h))

    def get(self, x, y):
        i = (y * self.w + x) * 4
        return tuple(self.px[i:i + 4])

    def put(self, x, y, c):
        """Blends colour c (r, g, b, a) over the pixel at x, y."""
        if x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        i = (y * self.w + x) * 4
        a = c[3] if len(c) > 3 else 255
        if a >= 255:
            self.px[i:i + 4] = bytes((c[0], c[1], c[2], 255))
            return
        if a <= 0:
            return
        da = self.px[i + 3]
        oa = a + da * (255 - a) // 255
        for k in range(3):
            src = c[k] * a
            dst = self.px[i + k] * da * (255 - a) // 255
            self.px[i + k] = min(255, (src + dst) // max(oa, 1))
        self.px[i + 3] = oa

    def rect(self, x0, y0, w, h, c):
        for y in range(max(0, y0), min(self.h, y0 + h)):
            for x in range(max(0, x0), min(self.w, x0 + w)):
                self.put(x, y, c)

    def vgradient(self, x0, y0, w, h, top, bottom):
        for y in range(max(0, y0), min(self.h, y0 + h)):
            t = (y - y0) / max(1, h - 1)
            c = mix(top, bottom, t)
            for x in range(max(0, x0), min(self.w, x0 + w)):
                self.put(x, y, c)

    def round_rect(self, x0, y0, w, h, r, top, bottom=None, border=None):
        """Filled rounded rectangle with a vertical gradient and soft corners."""
        bottom = bottom or top
        for y in range(y0, y0 + h):
            t = (y - y0) / max(1, h - 1)
            c = mix(top, bottom, t)
            for x in range(x0, x0 + w):
                cov = corner_coverage(x - x0, y - y0, w, h, r)
                if cov <= 0:
                    continue
                edge = border is not None and corner_coverage(
                    x - x0 - 1, y - y0 - 1, w - 2, h - 2, max(1, r - 1)) < 1
                col = border if edge else c
                self.put(x, y, col[:3] + (int(col[3] * cov),))

    def disc(self, cx, cy, r, inner, outer):
        """Filled circle, radial shading from inner (centre) to outer (rim)."""
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
                cov = max(0.0, min(1.0, r - d + 0.5))
                if cov > 0:
                    c = mix(inner, outer, min(1.0, d / r))
                    self.put(x, y, c[:3] + (int(c[3] * cov),))

    def polygon(self, pts, c):
        """Even-odd filled polygon, 4x4 supersampled for smooth edges."""
        ys = [p[1] for p in pts]
        xs = [p[0] for p in pts]
        for y in range(int(min(ys)), int(max(ys)) + 1):
            for x in range(int(min(xs)), int(max(xs)) + 1):
                hits = 0
                for sy in range(4):
                    for sx in range(4):
                        if inside(pts, x + (sx + 0.5) / 4, y + (sy + 0.5) / 4):
                            hits += 1
                if hits:
                    self.put(x, y, c[:3] + (c[3] * hits // 16,))

    def line(self, x0, y0, x1, y1, width, c):
        dx, dy = x1 - x0, y1 - y0
        n = max(1.0, (dx * dx + dy * dy) ** 0.5)
        ox, oy = -dy / n * width / 2, dx / n * width / 2
        self.polygon([(x0 + ox, y0 + oy), (x1 + ox, y1 + oy),
                      (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)], c)

    def text(self, s, cx, y, c, scale=1):
        """Draws s centred on cx with the 5x7 font, one blank column apart."""
        s = s.upper()
        w = (len(s) * 6 - 1) * scale
        x = cx - w // 2
        for ch in s:
            rows = FONT.get(ch, FONT['?'])
            for ry, bits in enumerate(rows):
                for rx in range(5):
                    if bits & (1 << (4 - rx)):
                        self.rect(x + rx * scale, y + ry * scale, scale, scale, c)
            x += 6 * scale


def mix(a, b, t):
    return tuple(int(round(a[k] + (b[k] - a[k]) * t)) for k in range(4))


def corner_coverage(x, y, w, h, r):
    if x < 0 or y < 0 or x >= w or y >= h:
        return 0.0
    cx = r if x < r else (w - 1 - r if x > w - 1 - r else x)
    cy = r if y < r else (h - 1 - r if y > h - 1 - r else y)
    d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
    return max(0.0, min(1.0, r - d + 0.5)) if (cx != x or cy != y) else 1.0


def inside(pts, x, y):
    res = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            res = not res
        j = i
    return res


# 5x7 glyphs, one int per row, bit 4 = leftmost column.
FONT = {
    ' ': [0, 0, 0, 0, 0, 0, 0],
    '?': [14, 17, 1, 2, 4, 0, 4],
    'A': [14, 17, 17, 31, 17, 17, 17], 'B': [30, 17, 17, 30, 17, 17, 30],
    'C': [14, 17, 16, 16, 16, 17, 14], 'D': [30, 17, 17, 17, 17, 17, 30],
    'E': [31, 16, 16, 30, 16, 16, 31], 'F': [31, 16, 16, 30, 16, 16, 16],
    'G': [14, 17, 16, 23, 17, 17, 15], 'H': [17, 17, 17, 31, 17, 17, 17],
    'I': [14, 4, 4, 4, 4, 4, 14], 'J': [7, 2, 2, 2, 2, 18, 12],
    'K': [17, 18, 20, 24, 20, 18, 17], 'L': [16, 16, 16, 16, 16, 16, 31],
    'M': [17, 27, 21, 21, 17, 17, 17], 'N': [17, 17, 25, 21, 19, 17, 17],
    'O': [14, 17, 17, 17, 17, 17, 14], 'P': [30, 17, 17, 30, 16, 16, 16],
    'Q': [14, 17, 17, 17, 21, 18, 13], 'R': [30, 17, 17, 30, 20, 18, 17],
    'S': [15, 16, 16, 14, 1, 1, 30], 'T': [31, 4, 4, 4, 4, 4, 4],
    'U': [17, 17, 17, 17, 17, 17, 14], 'V': [17, 17, 17, 17, 17, 10, 4],
    'W': [17, 17, 17, 21, 21, 21, 10], 'X': [17, 17, 10, 4, 10, 17, 17],
    'Y': [17, 17, 10, 4, 4, 4, 4], 'Z': [31, 1, 2, 4, 8, 16, 31],
    '0': [14, 17, 19, 21, 25, 17, 14], '1': [4, 12, 4, 4, 4, 4, 14],
    '2': [14, 17, 1, 2, 4, 8, 31], '3': [31, 2, 4, 2, 1, 17, 14],
    '4': [2, 6, 10, 18, 31, 2, 2], '5': [31, 16, 30, 1, 1, 17, 14],
    '6': [6, 8, 16, 30, 17, 17, 14], '7': [31, 1, 2, 4, 8, 8, 8],
    '8': [14, 17, 17, 14, 17, 17, 14], '9': [14, 17, 17, 15, 1, 2, 12],
    ':': [0, 12, 12, 0, 12, 12, 0], '-': [0, 0, 0, 31, 0, 0, 0],
}

# ---------------------------------------------------------------- writers


def png_bytes(cv):
    """PNG, 8 bits per channel: colour type 6 (RGBA) or 2 (RGB)."""
    ch = 4 if cv.alpha else 3
    raw = bytearray()
    for y in range(cv.h):
        raw.append(0)  # filter: none
        row = cv.px[y * cv.w * 4:(y + 1) * cv.w * 4]
        if ch == 4:
            raw += row
        else:
            for x in range(cv.w):
                raw += row[x * 4:x * 4 + 3]

    def chunk(tag, data):
        body = tag + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)

    ihdr = struct.pack('>IIBBBBB', cv.w, cv.h, 8, 6 if ch == 4 else 2, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr)
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def ico_bytes(canvases):
    """Windows icon: one 32-bit BMP entry (BGRA, bottom-up, AND mask) per canvas."""
    entries = []
    for cv in canvases:
        xor = bytearray()
        for y in range(cv.h - 1, -1, -1):
            for x in range(cv.w):
                r, g, b, a = cv.get(x, y)
                xor += bytes((b, g, r, a))
        mask_row = ((cv.w + 31) // 32) * 4
        mask = bytes(mask_row * cv.h)  # alpha carries the shape
        hdr = struct.pack('<IiiHHIIiiII', 40, cv.w, cv.h * 2, 1, 32, 0,
                          len(xor) + len(mask), 0, 0, 0, 0)
        entries.append(hdr + bytes(xor) + mask)
    out = struct.pack('<HHH', 0, 1, len(canvases))
    offset = 6 + 16 * len(canvases)
    for cv, data in zip(canvases, entries):
        out += struct.pack('<BBBBHHII', cv.w % 256, cv.h % 256, 0, 0, 1, 32,
                           len(data), offset)
        offset += len(data)
    return out + b''.join(entries)


# ---------------------------------------------------------------- art

CONSOLE = (43, 62, 79, 255)
ACCENT = (63, 89, 134, 255)
DEEP = (22, 33, 44, 255)
LIGHT = (120, 150, 190, 255)
WHITE = (255, 255, 255, 255)


def shade(c, f):
    return tuple(max(0, min(255, int(v * f))) for v in c[:3]) + (c[3],)


def background():
    cv = Canvas(1024, 768)
    cv.vgradient(0, 0, 1024, 768, (30, 44, 58, 255), (18, 27, 36, 255))
    # header band: clock at 843,19 and the header buttons from x 446
    cv.vgradient(0, 0, 1024, 96, (70, 100, 140, 255), (36, 54, 72, 255))
    cv.rect(0, 95, 1024, 2, LIGHT)
    cv.text('KORVANE', 170, 30, WHITE, 4)
    cv.round_rect(836, 14, 170, 88, 8, (28, 42, 56, 255), (20, 30, 40, 255))
    # left panel behind the navigation list (pages 23,88 + list 6,9,173,627)
    cv.round_rect(25, 95, 179, 633, 6, (52, 74, 96, 255), (38, 55, 71, 255))
    # central panel behind the page tables (pages + stack 187,6 + table 3,2)
    cv.round_rect(208, 92, 636, 639, 6, (48, 68, 88, 255), (36, 52, 68, 255))
    # right panel behind the page buttons (column at x 683 of the stack)
    cv.round_rect(880, 120, 90, 400, 6, (56, 80, 104, 255), (40, 58, 76, 255))
    return cv


def tile(w, h, label, pressed, pictogram):
    cv = Canvas(w, h, fill=DEEP)
    top, bottom = ((ACCENT, CONSOLE) if not pressed else
                   (shade(CONSOLE, 0.8), shade(ACCENT, 0.8)))
    cv.round_rect(1, 1, w - 2, h - 2, 8, top, bottom, border=LIGHT)
    pictogram(cv, w // 2 + (1 if pressed else 0), h // 2 - 6 + (1 if pressed else 0))
    cv.text(label, w // 2 + (1 if pressed else 0), h - 13, WHITE)
    return cv


def pict_house(cv, cx, cy):
    cv.polygon([(cx - 14, cy), (cx, cy - 13), (cx + 14, cy)], WHITE)
    cv.rect(cx - 9, cy, 18, 11, WHITE)
    cv.rect(cx - 3, cy + 4, 6, 7, ACCENT)


def pict_gear(cv, cx, cy):
    cv.disc(cx, cy, 12, WHITE, WHITE)
    for k in range(8):
        a = k * math.pi / 4
        cv.line(cx, cy, cx + 16 * math.cos(a), cy + 16 * math.sin(a), 5, WHITE)
    cv.disc(cx, cy, 5, CONSOLE, CONSOLE)


def pict_folder(cv, cx, cy):
    cv.rect(cx - 15, cy - 10, 12, 4, WHITE)
    cv.rect(cx - 15, cy - 7, 30, 19, WHITE)
    cv.rect(cx - 13, cy - 3, 26, 2, ACCENT)


def pict_terminal(cv, cx, cy):
    cv.rect(cx - 11, cy - 13, 22, 26, WHITE)
    cv.disc(cx, cy + 4, 6, CONSOLE, CONSOLE)
    cv.disc(cx, cy - 7, 3, CONSOLE, CONSOLE)


def pict_slider(cv, cx, cy):
    for k, off in enumerate((-9, 0, 9)):
        cv.rect(cx + off - 1, cy - 13, 3, 26, WHITE)
        cv.rect(cx + off - 4, cy - 8 + k * 6, 9, 5, LIGHT)


def pict_none(cv, cx, cy):
    pass


def nav_item(label, pictogram):
    cv = Canvas(91, 63, fill=CONSOLE)
    cv.round_rect(0, 0, 91, 63, 7, (66, 94, 128, 255), (40, 58, 76, 255), border=LIGHT)
    pictogram(cv, 45, 24)
    cv.text(label, 45, 48, WHITE)
    return cv


def pict_wave(cv, cx, cy):
    for k, r in enumerate((6, 11, 16)):
        cv.line(cx - 18 + k * 5, cy - r // 2 - 3, cx - 18 + k * 5, cy + r // 2 + 3, 2, WHITE)
    cv.polygon([(cx + 2, cy - 9), (cx + 14, cy - 15), (cx + 14, cy + 15), (cx + 2, cy + 9)], WHITE)


def pict_list(cv, cx, cy):
    for k in range(4):
        cv.rect(cx - 14, cy - 12 + k * 7, 4, 4, WHITE)
        cv.rect(cx - 7, cy - 12 + k * 7, 21, 4, WHITE)


def pict_alarm(cv, cx, cy):
    cv.polygon([(cx, cy - 15), (cx + 15, cy + 12), (cx - 15, cy + 12)], (230, 90, 60, 255))
    cv.rect(cx - 1, cy - 5, 3, 10, WHITE)
    cv.rect(cx - 1, cy + 7, 3, 3, WHITE)


def pict_clock(cv, cx, cy):
    cv.disc(cx, cy, 14, WHITE, WHITE)
    cv.disc(cx, cy, 11, CONSOLE, CONSOLE)
    cv.line(cx, cy, cx, cy - 8, 2, WHITE)
    cv.line(cx, cy, cx + 6, cy + 2, 2, WHITE)


def pict_mic(cv, cx, cy):
    cv.round_rect(cx - 5, cy - 15, 10, 18, 5, WHITE)
    cv.line(cx, cy + 4, cx, cy + 12, 2, WHITE)
    cv.rect(cx - 7, cy + 12, 14, 2, WHITE)


def page_button(label, pressed, symbol, colour):
    cv = Canvas(62, 77, alpha=True)
    d = 1 if pressed else 0
    body = shade(colour, 0.7) if pressed else colour
    cv.disc(31 + d, 29 + d, 27, shade(body, 1.3), shade(body, 0.6))
    cv.disc(31 + d, 29 + d, 22, shade(body, 1.1), body)
    symbol(cv, 31 + d, 29 + d)
    # The strip below the disc stays clear: the button draws its caption there.
    return cv


def sym_play(cv, cx, cy):
    cv.polygon([(cx - 7, cy - 12), (cx + 12, cy), (cx - 7, cy + 12)], WHITE)


def sym_stop(cv, cx, cy):
    cv.rect(cx - 9, cy - 9, 18, 18, WHITE)


def sym_cross(cv, cx, cy):
    cv.line(cx - 9, cy - 9, cx + 9, cy + 9, 5, WHITE)
    cv.line(cx - 9, cy + 9, cx + 9, cy - 9, 5, WHITE)


def sym_power(cv, cx, cy):
    # ring open at the top (from 1 o'clock round to 11 o'clock) and a bar
    steps = 24
    for k in range(steps):
        a0 = math.radians(30 + 300 * k / steps)
        a1 = math.radians(30 + 300 * (k + 1) / steps)
        cv.line(cx + 10 * math.sin(a0), cy + 2 - 10 * math.cos(a0),
                cx + 10 * math.sin(a1), cy + 2 - 10 * math.cos(a1), 4, WHITE)
    cv.rect(cx - 1, cy - 13, 4, 13, WHITE)


def sym_clock(cv, cx, cy):
    cv.disc(cx, cy, 12, WHITE, WHITE)
    cv.line(cx, cy, cx, cy - 8, 3, (40, 40, 40, 255))
    cv.line(cx, cy, cx + 6, cy + 3, 3, (40, 40, 40, 255))


def sym_check(cv, cx, cy):
    cv.line(cx - 10, cy, cx - 3, cy + 8, 5, WHITE)
    cv.line(cx - 3, cy + 8, cx + 11, cy - 9, 5, WHITE)


def sym_minus(cv, cx, cy):
    cv.rect(cx - 11, cy - 3, 22, 6, WHITE)


def terminal_icon(label, led):
    cv = Canvas(63, 82, fill=CONSOLE)
    cv.round_rect(6, 4, 51, 60, 6, (200, 205, 212, 255), (140, 148, 160, 255), border=(80, 90, 100, 255))
    cv.disc(31, 38, 15, (70, 76, 84, 255), (30, 34, 40, 255))
    cv.disc(31, 38, 5, (150, 150, 150, 255), (90, 90, 90, 255))
    cv.disc(31, 14, 5, shade(led, 1.3), led)
    cv.text(label, 31, 70, WHITE)
    return cv


GREEN = (60, 180, 90, 255)
RED = (200, 60, 50, 255)
BLUE = (70, 120, 210, 255)
GREY = (110, 110, 110, 255)
AMBER = (210, 150, 40, 255)

# The skin table, index by index: name, drawing function.
SKIN = [
    ('background', background),
    ('mainicon', lambda: tile(74, 68, 'MAIN', False, pict_house)),
    ('mainiconpd', lambda: tile(74, 68, 'MAIN', True, pict_house)),
    ('sysicon', lambda: tile(74, 68, 'SYSTEM', False, pict_gear)),
    ('sysiconpd', lambda: tile(74, 68, 'SYSTEM', True, pict_gear)),
    ('fileicon', lambda: tile(74, 68, 'FILES', False, pict_folder)),
    ('fileiconpd', lambda: tile(74, 68, 'FILES', True, pict_folder)),
    ('terminalmgr', lambda: tile(74, 68, 'TERMINAL', False, pict_terminal)),
    ('terminalmgrpd', lambda: tile(74, 68, 'TERMINAL', True, pict_terminal)),
    ('adjusticon', lambda: tile(74, 68, 'ADJUST', False, pict_slider)),
    ('adjusticonpd', lambda: tile(74, 68, 'ADJUST', True, pict_slider)),
    ('seekcall', lambda: nav_item('SEEK CALL', pict_wave)),
    ('filebroadcast', lambda: nav_item('FILE CAST', pict_folder)),
    ('speech', lambda: nav_item('SPEECH', pict_mic)),
    ('emgbroadcast', lambda: nav_item('EMERGENCY', pict_alarm)),
    ('tasklist', lambda: nav_item('TASKS', pict_list)),
    ('systeminfo', lambda: nav_item('SYS INFO', pict_gear)),
    ('systemset', lambda: nav_item('SETTINGS', pict_slider)),
    ('timesetting', lambda: nav_item('TIME', pict_clock)),
    ('filesetting', lambda: nav_item('FILE CFG', pict_folder)),
    ('termsetting', lambda: nav_item('TERMINALS', pict_terminal)),
    ('startcallbt', lambda: page_button('START', False, sym_play, GREEN)),
    ('startcallbtpd', lambda: page_button('START', True, sym_play, GREEN)),
    ('stopcallbt', lambda: page_button('STOP', False, sym_stop, RED)),
    ('stopcallbtpd', lambda: page_button('STOP', True, sym_stop, RED)),
    ('stoptaskbt', lambda: page_button('STOP', False, sym_stop, AMBER)),
    ('stoptaskbtpd', lambda: page_button('STOP', True, sym_stop, AMBER)),
    ('filedelbt', lambda: page_button('DEL', False, sym_cross, RED)),
    ('filedelbtpd', lambda: page_button('DEL', True, sym_cross, RED)),
    ('termdelbt', lambda: page_button('DEL', False, sym_cross, AMBER)),
    ('termdelbtpd', lambda: page_button('DEL', True, sym_cross, AMBER)),
    ('rebootbt', lambda: page_button('REBOOT', False, sym_power, BLUE)),
    ('rebootbtpd', lambda: page_button('REBOOT', True, sym_power, BLUE)),
    ('settimebt', lambda: page_button('TIME', False, sym_clock, BLUE)),
    ('settimebtpd', lambda: page_button('TIME', True, sym_clock, BLUE)),
    ('selectallbt', lambda: page_button('ALL', False, sym_check, BLUE)),
    ('selectallbtpd', lambda: page_button('ALL', True, sym_check, BLUE)),
    ('cancelallbt', lambda: page_button('NONE', False, sym_minus, GREY)),
    ('cancelallbtpd', lambda: page_button('NONE', True, sym_minus, GREY)),
    ('netoff', lambda: terminal_icon('NET OFF', GREY)),
    ('deviceoff', lambda: terminal_icon('DEV OFF', RED)),
    ('taskon', lambda: terminal_icon('BUSY', GREEN)),
    ('taskoff', lambda: terminal_icon('IDLE', BLUE)),
]


def app_icon(size):
    cv = Canvas(size, size, alpha=True)
    r = size / 2 - 0.5
    cv.disc(size / 2, size / 2, r, (90, 125, 180, 255), (30, 45, 70, 255))
    s = size / 48.0
    c = size / 2
    cv.polygon([(c - 12 * s, c - 5 * s), (c - 4 * s, c - 5 * s), (c + 6 * s, c - 13 * s),
                (c + 6 * s, c + 13 * s), (c - 4 * s, c + 5 * s), (c - 12 * s, c + 5 * s)], WHITE)
    if size >= 32:
        cv.line(c + 10 * s, c - 6 * s, c + 13 * s, c - 9 * s, 2 * s, WHITE)
        cv.line(c + 10 * s, c + 6 * s, c + 13 * s, c + 9 * s, 2 * s, WHITE)
    return cv


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    assert len(SKIN) == 43
    for name, draw in SKIN:
        with open(os.path.join(out, name + '.png'), 'wb') as f:
            f.write(png_bytes(draw()))
    with open(os.path.join(out, 'myappico.ico'), 'wb') as f:
        f.write(ico_bytes([app_icon(16), app_icon(32), app_icon(48)]))


if __name__ == '__main__':
    main()
