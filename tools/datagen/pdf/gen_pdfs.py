#!/usr/bin/python3
"""The PDF viewer's six documents, drawn with cairo.

gen_pdfs.py <out dir> [--fixture]

Four tabloid "park maps" (contour polylines, filled polygons, hatching,
labels and a raster hillshade), a three-page two-column abstract and a
seven-page report with headings, tables and charts. Every shape comes from a
seeded generator and the creation date is fixed, so the files are the same
on every run with the same cairo and fonts. --fixture writes the same names
and page counts with light content on US-letter pages."""
import math
import os
import random
import sys

import cairo

LETTER = (612, 792)
TABLOID = (792, 1224)
DATE = "2020-01-01T00:00:00"
FONT = "Roboto"

WORDS = ("trail ridge meadow creek valley summit forest lake canyon river basin "
         "workload processor memory cache thread vector kernel throughput latency "
         "measure result score section benchmark render compile compress decode "
         "encode image photo route search layout engine model network frame").split()


def surface(path, size):
    s = cairo.PDFSurface(path, *size)
    s.set_metadata(cairo.PDFMetadata.CREATE_DATE, DATE)
    s.set_metadata(cairo.PDFMetadata.MOD_DATE, DATE)
    s.set_metadata(cairo.PDFMetadata.CREATOR, "veltrix datagen")
    return s


def sentence(rng, words):
    text = " ".join(rng.choice(WORDS) for _ in range(words))
    return text[0].upper() + text[1:] + "."


def hillshade(rng, width, height):
    """A small greyscale relief image, scaled up when drawn."""
    image = cairo.ImageSurface(cairo.FORMAT_RGB24, width, height)
    data = image.get_data()
    stride = image.get_stride()
    peaks = [(rng.uniform(0, width), rng.uniform(0, height), rng.uniform(8, 30))
             for _ in range(12)]
    for y in range(height):
        for x in range(width):
            h = sum(math.exp(-((x - px) ** 2 + (y - py) ** 2) / (2 * r * r))
                    for px, py, r in peaks)
            v = max(0, min(255, int(150 + 90 * math.sin(h * 3.0) * math.cos(x * 0.05))))
            o = y * stride + x * 4
            data[o:o + 4] = bytes((v, v, min(255, v + 10), 0))
    image.mark_dirty()
    return image


def park_map(path, seed, light):
    rng = random.Random(seed)
    size = LETTER if light else TABLOID
    s = surface(path, size)
    c = cairo.Context(s)
    w, h = size
    c.set_source_rgb(0.96, 0.95, 0.88)
    c.paint()
    if not light:
        shade = hillshade(rng, 96, 148)
        c.save()
        c.scale(w / 96, h / 148)
        c.set_source_surface(shade)
        c.paint_with_alpha(0.35)
        c.restore()
    # Contours: wobbling closed lines around a few centres.
    centres = [(rng.uniform(0.2, 0.8) * w, rng.uniform(0.2, 0.8) * h) for _ in range(4)]
    levels = 6 if light else 40
    c.set_line_width(0.4)
    for cx, cy in centres:
        phase = rng.uniform(0, 6.28)
        for level in range(1, levels + 1):
            radius = level * (6 if light else 7)
            c.set_source_rgba(0.55, 0.35, 0.15, 0.8 if level % 5 else 1.0)
            for step in range(181):
                a = step / 180 * 2 * math.pi
                r = radius * (1 + 0.15 * math.sin(3 * a + phase + level * 0.2))
                x, y = cx + r * math.cos(a), cy + r * math.sin(a) * 1.3
                (c.move_to if step == 0 else c.line_to)(x, y)
            c.stroke()
    # Lakes and forests: filled polygons, some hatched.
    for i in range(4 if light else 30):
        x0, y0 = rng.uniform(0, w), rng.uniform(0, h)
        points = [(x0 + rng.uniform(-40, 40), y0 + rng.uniform(-40, 40)) for _ in range(9)]
        points.sort(key=lambda p: math.atan2(p[1] - y0, p[0] - x0))
        for x, y in points:
            c.line_to(x, y)
        c.close_path()
        if i % 3 == 0:
            c.set_source_rgba(0.45, 0.65, 0.9, 0.8)
            c.fill()
        else:
            c.set_source_rgba(0.4, 0.7, 0.4, 0.5)
            c.fill_preserve()
            c.save()
            c.clip()
            c.set_source_rgba(0.2, 0.45, 0.2, 0.6)
            c.set_line_width(0.3)
            for k in range(-60, 60, 3):
                c.move_to(x0 + k, y0 - 60)
                c.line_to(x0 + k + 60, y0 + 60)
            c.stroke()
            c.restore()
    # Trails and labels.
    c.set_source_rgb(0.6, 0.1, 0.1)
    c.set_line_width(1.2)
    c.set_dash([4, 2])
    for _ in range(3 if light else 12):
        c.move_to(rng.uniform(0, w), rng.uniform(0, h))
        for _ in range(8):
            c.rel_line_to(rng.uniform(-80, 80), rng.uniform(-80, 80))
        c.stroke()
    c.set_dash([])
    c.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    c.set_source_rgb(0.1, 0.1, 0.1)
    for _ in range(5 if light else 60):
        c.set_font_size(rng.uniform(6, 14))
        c.move_to(rng.uniform(10, w - 80), rng.uniform(20, h - 10))
        c.show_text(" ".join(rng.choice(WORDS) for _ in range(2)).title())
    c.set_font_size(24)
    c.move_to(36, 48)
    c.show_text("Park map %d" % seed)
    s.finish()


def text_block(c, rng, x, y, width, lines, size):
    c.set_font_size(size)
    for _ in range(lines):
        line = sentence(rng, 14)
        while c.text_extents(line).x_advance > width:
            line = line[: line.rfind(" ")]
        c.move_to(x, y)
        c.show_text(line)
        y += size * 1.35
    return y


def abstract(path, seed, light):
    rng = random.Random(seed)
    s = surface(path, LETTER)
    c = cairo.Context(s)
    for page in range(3):
        c.set_source_rgb(1, 1, 1)
        c.paint()
        c.set_source_rgb(0, 0, 0)
        c.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
        if page == 0:
            c.set_font_size(18)
            c.move_to(72, 90)
            c.show_text("Measuring everyday work on small computers")
        c.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
        lines = 8 if light else 52
        for column in range(2):
            text_block(c, rng, 72 + column * 240, 130, 220, lines, 9)
        s.show_page()
    s.finish()


def report(path, seed, light):
    rng = random.Random(seed)
    s = surface(path, LETTER)
    c = cairo.Context(s)
    for page in range(7):
        c.set_source_rgb(1, 1, 1)
        c.paint()
        c.set_source_rgb(0, 0, 0)
        c.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
        c.set_font_size(16)
        c.move_to(72, 80)
        c.show_text("%d. %s" % (page + 1, sentence(rng, 3)[:-1]))
        c.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
        y = text_block(c, rng, 72, 110, 468, 4 if light else 14, 10)
        # A table.
        rows = 3 if light else 9
        c.set_line_width(0.5)
        c.set_font_size(9)
        for r in range(rows + 1):
            for col in range(4):
                x = 72 + col * 117
                c.rectangle(x, y + r * 16, 117, 16)
                c.stroke()
                c.move_to(x + 4, y + r * 16 + 12)
                c.show_text("Workload" if r == 0 and col == 0 else
                            ("%d" % rng.randint(100, 9999)) if r else rng.choice(WORDS))
        y += (rows + 2) * 16
        # A bar chart.
        bars = 4 if light else 16
        for b in range(bars):
            value = rng.uniform(20, 160)
            c.set_source_rgb(0.2 + b * 0.04, 0.4, 0.8 - b * 0.03)
            c.rectangle(72 + b * 28, y + 170 - value, 20, value)
            c.fill()
        c.set_source_rgb(0, 0, 0)
        c.move_to(72, y + 170)
        c.line_to(72 + bars * 28, y + 170)
        c.stroke()
        text_block(c, rng, 72, y + 200, 468, 3 if light else 12, 10)
        s.show_page()
    s.finish()


def main():
    out = sys.argv[1]
    light = "--fixture" in sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    for seed, name in enumerate(("CRLAmap1", "GOGAareamap", "LEWImap1", "MORAmap1"), 1):
        park_map(os.path.join(out, name + ".pdf"), seed, light)
    abstract(os.path.join(out, "banff-abstract.pdf"), 11, light)
    report(os.path.join(out, "quillora-workloads.pdf"), 12, light)


if __name__ == "__main__":
    main()
