#!/usr/bin/env python3
"""Draws Dorvane's artwork: the application icon in nine sizes and the two About images.

    scripts/make-art.py            writes icons/*.png and ui/about-splash*.png

Everything is drawn from vector shapes with anti-aliasing by signed distance, at each size
(nothing is scaled from a bitmap), and written as PNG with zlib, so only python3's standard
library is needed. The outputs are committed; the build never runs this script.
"""
import math
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]


# ---------------------------------------------------------------------------------------------
# Canvas: float RGBA, straight alpha, painted with coverage masks.

class Canvas:
    def __init__(self, w, h, bg=None):
        self.w, self.h = w, h
        n = w * h
        if bg is None:
            self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(n)]
        else:
            self.px = [[bg[0], bg[1], bg[2], 1.0] for _ in range(n)]

    def blend(self, x, y, rgb, a):
        """Paints colour `rgb` with opacity `a` over pixel (x, y) (source over)."""
        if a <= 0.0:
            return
        p = self.px[y * self.w + x]
        da = p[3]
        oa = a + da * (1.0 - a)
        if oa <= 0.0:
            return
        for i in range(3):
            p[i] = (rgb[i] * a + p[i] * da * (1.0 - a)) / oa
        p[3] = oa

    def fill(self, bbox, coverage, color):
        """For every pixel in bbox, coverage(x+.5, y+.5) gives opacity; color(x, y) the colour."""
        x0, y0, x1, y1 = bbox
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        for y in range(y0, y1):
            cy = y + 0.5
            for x in range(x0, x1):
                a = coverage(x + 0.5, cy)
                if a > 0.0:
                    c = color(x + 0.5, cy) if callable(color) else color
                    self.blend(x, y, c[:3], a * (c[3] if len(c) > 3 else 1.0))

    def png(self, path, alpha=True):
        rows = []
        for y in range(self.h):
            row = bytearray(b"\0")
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if alpha:
                    row += bytes((q(r), q(g), q(b), q(a)))
                else:
                    row += bytes((q(r), q(g), q(b)))
            rows.append(bytes(row))
        write_png(path, self.w, self.h, b"".join(rows), 6 if alpha else 2)


def q(v):
    return max(0, min(255, int(round(v * 255.0))))


def write_png(path, w, h, raw, color_type):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", w, h, 8, color_type, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def hexrgb(h, a=1.0):
    h = h.lstrip("#")
    return (int(h[0:2], 16) / 255.0, int(h[2:4], 16) / 255.0, int(h[4:6], 16) / 255.0, a)


def mix(c1, c2, t):
    t = max(0.0, min(1.0, t))
    return tuple(c1[i] + (c2[i] - c1[i]) * t for i in range(4))


def edge(d):
    """Coverage of a pixel whose centre lies at signed distance d (pixels) from an edge."""
    return max(0.0, min(1.0, 0.5 - d))


# ---------------------------------------------------------------------------------------------
# Shapes

def rounded_rect(canvas, x, y, w, h, r, color):
    cx, cy, hw, hh = x + w / 2, y + h / 2, w / 2, h / 2
    r = min(r, hw, hh)

    def cov(px, py):
        qx, qy = abs(px - cx) - (hw - r), abs(py - cy) - (hh - r)
        out = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return edge(out + min(max(qx, qy), 0.0) - r)

    canvas.fill((x - 1, y - 1, x + w + 1, y + h + 1), cov, color)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy
    t = 0.0 if ll == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / ll))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def strokes(canvas, polylines, width, color):
    """Draws round-capped polylines as one layer (overlaps are not painted twice)."""
    r = width / 2
    segs = []
    for pl in polylines:
        if len(pl) == 1:
            pl = [pl[0], pl[0]]
        segs += [(pl[i], pl[i + 1]) for i in range(len(pl) - 1)]
    if not segs:
        return
    cover = {}
    for (a, b) in segs:
        x0, x1 = min(a[0], b[0]) - r - 1, max(a[0], b[0]) + r + 1
        y0, y1 = min(a[1], b[1]) - r - 1, max(a[1], b[1]) + r + 1
        for y in range(max(0, int(y0)), min(canvas.h, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(canvas.w, int(math.ceil(x1)))):
                c = edge(segment_distance(x + 0.5, y + 0.5, a[0], a[1], b[0], b[1]) - r)
                if c > cover.get((x, y), 0.0):
                    cover[(x, y)] = c
    for (x, y), c in cover.items():
        canvas.blend(x, y, color[:3], c * (color[3] if len(color) > 3 else 1.0))


# ---------------------------------------------------------------------------------------------
# A small stroke font: glyphs on a grid with the baseline at 0, x-height 5, capitals 7.5,
# y pointing up. Each glyph is a list of polylines and an advance width.

def arc(cx, cy, rx, ry, a0, a1, steps=None):
    steps = steps or max(6, int(abs(a1 - a0) / 10))
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


GLYPHS = {
    "D": ([[(0, 3.75), (0, 7.5), (2.4, 7.5)] + arc(2.4, 3.75, 3.6, 3.75, 90, -90) + [(0, 0), (0, 3.75)]], 6.0),
    "o": ([arc(2.3, 2.5, 2.3, 2.5, 0, 360, 48)], 4.6),
    "a": ([arc(2.3, 2.5, 2.3, 2.5, 0, 360, 48), [(4.6, 5), (4.6, 0)]], 4.6),
    "e": ([[(0.05, 2.5), (4.6, 2.5)] + arc(2.3, 2.5, 2.3, 2.5, 0, 320, 44)], 4.6),
    "n": ([[(0, 5), (0, 0)], [(0, 2.8)] + arc(2.2, 2.8, 2.2, 2.2, 180, 0) + [(4.4, 0)]], 4.4),
    "m": ([[(0, 5), (0, 0)], arc(1.7, 3.3, 1.7, 1.7, 180, 0) + [(3.4, 0)],
           [(3.4, 3.3)] + arc(5.1, 3.3, 1.7, 1.7, 180, 0) + [(6.8, 0)]], 6.8),
    "r": ([[(0, 5), (0, 0)], [(0, 2.8)] + arc(2.4, 2.8, 2.4, 2.2, 180, 70)], 3.4),
    "v": ([[(0, 5), (2.3, 0), (4.6, 5)]], 4.6),
    "w": ([[(0, 5), (1.6, 0), (3.2, 4.2), (4.8, 0), (6.4, 5)]], 6.4),
    "t": ([[(1.1, 7), (1.1, 1.3)] + arc(2.5, 1.3, 1.4, 1.3, 180, 290), [(0, 5), (3.0, 5)]], 3.0),
    "l": ([[(0.4, 7.5), (0.4, 0)]], 0.8),
    "i": ([[(0.4, 5), (0.4, 0)], [(0.4, 6.9)]], 0.8),
    "f": ([arc(2.3, 6.1, 1.3, 1.4, 40, 180) + [(1.0, 0)], [(0, 5), (2.9, 5)]], 3.0),
    "p": ([[(0, 5), (0, -2.6)], arc(2.3, 2.5, 2.3, 2.5, 0, 360, 48)], 4.6),
    "g": ([arc(2.3, 2.5, 2.3, 2.5, 0, 360, 48), [(4.6, 5), (4.6, -0.6)] + arc(2.3, -0.6, 2.3, 2.0, 0, -160)], 4.6),
    "-": ([[(0.3, 2.6), (2.7, 2.6)]], 3.0),
    " ": ([], 2.2),
}


def text_polylines(text, x, baseline, unit, spacing):
    """Polylines of `text` in pixels, starting at x on `baseline`, `unit` pixels per grid step."""
    out = []
    for ch in text:
        lines, adv = GLYPHS[ch]
        for pl in lines:
            out.append([(x + px * unit, baseline - py * unit) for (px, py) in pl])
        x += (adv + spacing) * unit
    return out, x


def text_width(text, unit, spacing):
    return (sum(GLYPHS[c][1] + spacing for c in text) - spacing) * unit


# ---------------------------------------------------------------------------------------------
# The icon: two file panels side by side on a blue tile, the left one active with its cursor
# row lit, as the program looks.

TILE_TOP = hexrgb("#2a9fe0")
TILE_BOTTOM = hexrgb("#16507f")
PANEL = hexrgb("#f4f8fb")
PANEL_DIM = hexrgb("#dce6ee")
ROW = hexrgb("#9fb3c4")
ACCENT = hexrgb("#1f9ede")
CURSOR = hexrgb("#f3b54a")


def draw_icon(canvas, ox, oy, s):
    """Draws the icon into the square at (ox, oy) with side s."""
    m = s * 0.06  # margin inside the square
    tile = (ox + m, oy + m, s - 2 * m)
    tx, ty, ts = tile

    def tile_color(px, py):
        t = ((px - tx) + (py - ty)) / (2 * ts)
        return mix(TILE_TOP, TILE_BOTTOM, t)

    # a soft shadow under the tile
    rounded_rect(canvas, tx, ty + ts * 0.025, ts, ts, ts * 0.22, (0, 0, 0, 0.28))
    cx, cy, hw, r = tx + ts / 2, ty + ts / 2, ts / 2, ts * 0.22

    def tile_cov(px, py):
        qx, qy = abs(px - cx) - (hw - r), abs(py - cy) - (hw - r)
        return edge(math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r)

    canvas.fill((tx - 1, ty - 1, tx + ts + 1, ty + ts + 1), tile_cov, tile_color)

    # two panels
    pad = ts * 0.16
    gap = ts * 0.07
    pw = (ts - 2 * pad - gap) / 2
    ph = ts - 2 * pad
    pr = ts * 0.06
    detail = s >= 40
    for i, fill in enumerate((PANEL, PANEL_DIM)):
        px = tx + pad + i * (pw + gap)
        py = ty + pad
        rounded_rect(canvas, px, py, pw, ph, pr, fill)
        # header strip
        rounded_rect(canvas, px, py, pw, ph * 0.16, pr, ACCENT if i == 0 else ROW)
        rounded_rect(canvas, px, py + ph * 0.08, pw, ph * 0.08, 0, ACCENT if i == 0 else ROW)
        rows = 5 if detail else 3
        top = py + ph * 0.27
        step = (ph * 0.66) / rows
        for k in range(rows):
            ry = top + k * step
            if i == 0 and k == 1:
                rounded_rect(canvas, px + pw * 0.08, ry - step * 0.22, pw * 0.84, step * 0.74, step * 0.2,
                             CURSOR)
                continue
            length = (0.78, 0.55, 0.68, 0.46, 0.6)[k % 5]
            rounded_rect(canvas, px + pw * 0.14, ry, pw * length * 0.86, max(step * 0.3, 1.0),
                         step * 0.15, ROW)


def make_icon(size):
    c = Canvas(size, size)
    draw_icon(c, 0, 0, size)
    return c


# ---------------------------------------------------------------------------------------------
# About image: the icon, the name and a line about the program on a dark ground, with a faint
# pair of panels behind.

BG_TOP = hexrgb("#1b2530")
BG_BOTTOM = hexrgb("#0f141a")
GLOW = hexrgb("#1f9ede")
TITLE = hexrgb("#eef3f7")
TAGLINE = hexrgb("#8fb6d3")
GHOST = hexrgb("#ffffff", 0.05)
GHOST_ROW = hexrgb("#ffffff", 0.06)


def make_splash(scale):
    w, h = 560 * scale, 340 * scale
    c = Canvas(w, h, BG_BOTTOM)

    gx, gy, gr = 120 * scale, 110 * scale, 260 * scale

    def bg(px, py):
        base = mix(BG_TOP, BG_BOTTOM, py / h)
        glow = max(0.0, 1.0 - math.hypot(px - gx, py - gy) / gr) ** 2 * 0.35
        return mix(base, GLOW, glow)

    c.fill((0, 0, w, h), lambda px, py: 1.0, bg)

    # faint panels in the lower right
    for i in range(2):
        px = (300 + i * 128) * scale
        py = 226 * scale
        rounded_rect(c, px, py, 120 * scale, 150 * scale, 8 * scale, GHOST)
        for k in range(5):
            rounded_rect(c, px + 12 * scale, py + (18 + k * 16) * scale, (96 - (k * 17) % 40) * scale,
                         5 * scale, 2.5 * scale, GHOST_ROW)

    draw_icon(c, 40 * scale, 86 * scale, 150 * scale)

    unit = 6.6 * scale
    lines, _ = text_polylines("Dorvane", 214 * scale, 160 * scale, unit, 1.5)
    strokes(c, lines, 0.95 * unit, TITLE)

    small = 2.3 * scale
    lines, _ = text_polylines("two-panel file manager", 216 * scale, 200 * scale, small, 1.3)
    strokes(c, lines, 0.8 * small, TAGLINE)
    return c


def main():
    make_icon(512).png(os.path.join(ROOT, "icons", "icon.png"))
    for size in ICON_SIZES:
        make_icon(size).png(os.path.join(ROOT, "icons", f"{size}x{size}.png"))
    make_splash(1).png(os.path.join(ROOT, "ui", "about-splash.png"), alpha=False)
    make_splash(2).png(os.path.join(ROOT, "ui", "about-splash@2x.png"), alpha=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
