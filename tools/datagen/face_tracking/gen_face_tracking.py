#!/usr/bin/env python3
"""Makes the face tracking inputs: photographs with drawn face markers, the
anchors and the overlay pictures, plus the overlay positions the reference
must arrive at.

usage: gen_face_tracking.py OUT            (catalogue: OUT/gpu/face-tracking/)
       gen_face_tracking.py OUT --fixture  (test frames, directly in OUT)

The network (face_model_writer.cc) sees a 640 x 640 frame as a 20 x 20 grid
of 32-pixel cells with two anchors each (a 32- and a 64-pixel box, anchor
index 2 * (row * 20 + column) + box). A cell scores as a face exactly when
the 16 x 16 square at its centre is warm (red well above blue); its
landmarks are fixed offsets from the cell centre. A marker is a warm disc of
radius 20 (in frame pixels) centred on a cell centre with two dark red eye
dots: it covers its own cell's centre square with 8.7 pixels to spare and
stays 4 pixels clear of every neighbour's, so after resizing and JPEG every
score is close to 0 or 1, never near the threshold. Backgrounds are cool
(blue above red everywhere).

Each photograph is drawn at its own size so that the workload's resize
(bilinear stretch, or area mean with a centre crop when a side is more than
twice 640) puts the markers on their cells. expected.json lists, per frame,
the accepted anchors and the overlays (centre, half width, half height) the
reference draws, computed as the reference computes them.
"""
import argparse
import json
import math
import os

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

GRID = 20
CELL = 32
SIZE = 640
RADIUS = 20
BOXES = (32, 64)
# Landmark offsets from the cell centre in frame pixels: eyes, nose, mouth
# corners. Halves keep every decoded coordinate half a pixel from an
# integer, so truncation agrees however the sums are formed. They must match
# face_model_writer.cc.
LANDMARKS = ((-11.5, -6.5), (11.5, -6.5), (0.5, 3.5), (-12.5, 13.5), (12.5, 13.5))
SKIN = (230, 165, 120)
EYE = (100, 35, 25)
EYE_OFFSETS = ((-9, -5), (9, -5))
EYE_RADIUS = 3.5
QUALITY = 92

# (name, width, height, marker cells (column, row)).
CATALOGUE = [
    ("ft-001.jpeg", 1280, 960, [(9, 7)]),
    ("ft-002.jpeg", 1400, 900, [(5, 6), (13, 12)]),
    ("ft-003.jpeg", 1920, 1080, [(10, 10)]),
    ("ft-004.jpeg", 640, 400, [(6, 9)]),
    ("ft-005.jpeg", 1280, 960, []),
    ("ft-006.jpeg", 1400, 900, [(0, 10)]),
    ("ft-007.jpeg", 1920, 1080, [(4, 4), (15, 14)]),
    ("ft-008.jpeg", 640, 400, [(8, 3), (11, 16)]),
    ("ft-009.jpeg", 1280, 960, [(3, 15), (10, 5), (16, 11)]),
    ("ft-010.jpeg", 1920, 1080, [(19, 19)]),
]
FIXTURE = [
    ("none.jpeg", 640, 640, []),
    ("one.jpeg", 640, 400, [(7, 8)]),
    ("two.jpeg", 1400, 900, [(4, 5), (14, 12)]),
    ("border.jpeg", 1280, 960, [(0, 3)]),
]


def to_source(width, height):
    """Maps 640-frame coordinates to source coordinates as the workload's
    resize does: (scale x, scale y, offset x, offset y)."""
    if width / SIZE > 2 or height / SIZE > 2:
        if height / width < 1.0:
            s = height / SIZE
            return s, s, int(width // 2 - (SIZE // 2) * s), 0
        s = width / SIZE
        return s, s, 0, int(height // 2 - (SIZE // 2) * s)
    return width / SIZE, height / SIZE, 0.0, 0.0


def background(width, height, rng):
    """Cool, textured: smooth blobs of blue and green with red kept well
    below blue."""
    small = rng.random((max(2, height // 48), max(2, width // 48), 3))
    field = np.asarray(Image.fromarray((small * 255).astype(np.uint8)).resize(
        (width, height), Image.BICUBIC), dtype=np.float32) / 255.0
    noise = rng.normal(0.0, 6.0, (height, width, 3))
    blue = 150 + 80 * field[:, :, 0] + noise[:, :, 0]
    green = 70 + 110 * field[:, :, 1] + noise[:, :, 1]
    red = blue - 70 - 40 * field[:, :, 2] + noise[:, :, 2]
    pixels = np.stack([red, green, blue], axis=2)
    return Image.fromarray(np.clip(pixels, 0, 255).astype(np.uint8))


def draw_marker(draw, cell, mapping):
    sx, sy, ox, oy = mapping
    cx = cell[0] * CELL + CELL / 2
    cy = cell[1] * CELL + CELL / 2

    def ellipse(x, y, r, colour):
        draw.ellipse([(x - r) * sx + ox, (y - r) * sy + oy, (x + r) * sx + ox, (y + r) * sy + oy],
                     fill=colour)

    ellipse(cx, cy, RADIUS, SKIN)
    for dx, dy in EYE_OFFSETS:
        ellipse(cx + dx, cy + dy, EYE_RADIUS, EYE)


def photograph(width, height, cells, seed):
    rng = np.random.default_rng(seed)
    image = background(width, height, rng)
    draw = ImageDraw.Draw(image)
    for cell in cells:
        draw_marker(draw, cell, to_source(width, height))
    return image


def anchors():
    out = []
    for row in range(GRID):
        for column in range(GRID):
            cx = (column * CELL + CELL / 2) / SIZE
            cy = (row * CELL + CELL / 2) / SIZE
            for box in BOXES:
                half = box / 2 / SIZE
                out.append({"x1": cx - half, "y1": cy - half, "x2": cx + half, "y2": cy + half})
    return out


def expected(cells):
    """The reference's integer landmark means and overlay placements."""
    accepted = []
    sums = [0] * 10
    for column, row in cells:
        for box in range(len(BOXES)):
            accepted.append(2 * (row * GRID + column) + box)
            cx = column * CELL + CELL / 2
            cy = row * CELL + CELL / 2
            for k, (dx, dy) in enumerate(LANDMARKS):
                sums[2 * k] += math.trunc(min(max(cx + dx, 0.0), SIZE))
                sums[2 * k + 1] += math.trunc(min(max(cy + dy, 0.0), SIZE))
    n = len(accepted)
    if n == 0:
        return {"anchors": [], "means": [], "overlays": []}

    def div(a, b):  # truncation toward zero, as in C
        return int(a / b) if a * b >= 0 else -int(-a / b)

    s = [div(v, n) for v in sums]
    d = s[2] - s[0]
    e = div(d, 3)
    my = div(s[7] + s[9], 2)
    overlays = [
        ["eye", s[0], s[1], e, e],
        ["eye", s[2], s[3], e, e],
        ["nose", s[4], s[5], e, div(d, 6)],
        ["mouth", div(s[6] + s[8], 2), my, div(s[8] - s[6], 2), div(my - s[5], 3)],
    ]
    return {"anchors": sorted(accepted), "means": s, "overlays": overlays}


def overlay(width, height, colour, inner, seed):
    """A soft-edged ellipse (alpha falling to 0 at the rim) with a darker
    inner shape."""
    rng = np.random.default_rng(seed)
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
    u = (xs + 0.5 - width / 2) / (width / 2)
    v = (ys + 0.5 - height / 2) / (height / 2)
    r = np.sqrt(u * u + v * v)
    alpha = np.clip((1.0 - r) * 3.0, 0.0, 1.0) * 255
    rgb = np.empty((height, width, 3), np.float32)
    rgb[:] = colour
    core = r < 0.45
    rgb[core] = inner
    rgb += rng.normal(0, 4, rgb.shape)
    pixels = np.dstack([np.clip(rgb, 0, 255), alpha]).astype(np.uint8)
    return Image.fromarray(pixels, "RGBA").filter(ImageFilter.SMOOTH)


def write_set(folder, frames, seed):
    os.makedirs(folder, exist_ok=True)
    positions = {}
    for index, (name, width, height, cells) in enumerate(frames):
        photograph(width, height, cells, seed + index).save(
            os.path.join(folder, name), quality=QUALITY)
        positions[name] = expected(cells)
    overlay(64, 32, (245, 245, 240), (40, 90, 200), seed + 100).save(os.path.join(folder, "eye.png"))
    overlay(64, 48, (250, 150, 60), (200, 90, 30), seed + 101).save(os.path.join(folder, "nose.png"))
    overlay(96, 48, (210, 30, 50), (120, 10, 20), seed + 102).save(os.path.join(folder, "mouth.png"))
    with open(os.path.join(folder, "anchors.json"), "w") as f:
        json.dump(anchors(), f)
    with open(os.path.join(folder, "expected.json"), "w") as f:
        json.dump(positions, f, indent=1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--fixture", action="store_true")
    args = parser.parse_args()
    if args.fixture:
        write_set(args.out, FIXTURE, 7305)
    else:
        write_set(os.path.join(args.out, "gpu", "face-tracking"), CATALOGUE, 305)


if __name__ == "__main__":
    main()
