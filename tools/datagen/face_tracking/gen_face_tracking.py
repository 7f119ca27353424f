#!/usr/bin/env python3
"""Makes the face tracking inputs: photographs with drawn faces, the anchors
and the overlay pictures, plus the overlay positions the reference must
arrive at.

usage: gen_face_tracking.py OUT            (catalogue: OUT/gpu/face-tracking/)
       gen_face_tracking.py OUT --fixture  (test frames, directly in OUT)

The network (retinaface.py) finds a face by its green nose marker: the
stride-32 class head fires for the cell (column, row) of the 20 x 20 grid
whose centre the marker covers, and both of that cell's anchors then give
the landmarks retinaface.LANDMARKS from the cell centre. A face is a skin
ellipse about 200 x 256 pixels (in the 640 x 640 frame) with eyes and a
mouth where the landmarks fall and a marker of radius 14 on the cell
centre, which leaves every other cell's sampling point 9 pixels clear after
the network's blur, so after resizing and JPEG every face score is close to
0 or 1. Nothing else in a photograph is green: backgrounds keep green well
below the mean of red and blue. The overlays the reference draws for one
face (eyes 86 x 86, nose 86 x 42, mouth 112 x 40) change about 3 % of a
frame's samples, so a pipeline that finds nothing or misplaces a landmark
fails validation (tolerance 2 on 99 % of the samples).

Each photograph is drawn at its own size so that the workload's resize
(bilinear stretch, or area mean with a centre crop when a side is more than
twice 640) puts the faces on their cells. expected.json lists, per frame,
the accepted anchors and the overlays (centre, half width, half height) the
reference draws, computed as the reference computes them.
"""
import argparse
import json
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import retinaface as rf  # noqa: E402

SIZE = rf.SIZE
CELL = rf.CELL
LANDMARKS = rf.LANDMARKS
MARKER_RADIUS = 14
SKIN = (230, 165, 130)
SCLERA = (240, 236, 232)
IRIS = (70, 40, 30)
LIPS = (170, 40, 50)
MARKER = (40, 230, 60)
QUALITY = 92

# (name, width, height, face cells (column, row)).
CATALOGUE = [
    ("ft-001.jpeg", 1280, 960, [(9, 7)]),
    ("ft-002.jpeg", 1400, 900, [(6, 8)]),
    ("ft-003.jpeg", 1920, 1080, [(10, 9)]),
    ("ft-004.jpeg", 640, 400, [(12, 6)]),
    ("ft-005.jpeg", 1280, 960, []),
    ("ft-006.jpeg", 1400, 900, [(2, 10)]),
    ("ft-007.jpeg", 1920, 1080, [(8, 11)]),
    ("ft-008.jpeg", 640, 400, [(14, 9)]),
    ("ft-009.jpeg", 1280, 960, [(5, 6), (14, 12)]),
    ("ft-010.jpeg", 1920, 1080, [(11, 5)]),
]
FIXTURE = [
    ("none.jpeg", 640, 640, []),
    ("one.jpeg", 640, 400, [(7, 8)]),
    ("two.jpeg", 1400, 900, [(5, 5), (14, 12)]),
    ("border.jpeg", 1280, 960, [(1, 3)]),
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
    """Textured, with green kept well below the mean of red and blue."""
    small = rng.random((max(2, height // 48), max(2, width // 48), 3))
    field = np.asarray(Image.fromarray((small * 255).astype(np.uint8)).resize(
        (width, height), Image.BICUBIC), dtype=np.float32) / 255.0
    noise = rng.normal(0.0, 6.0, (height, width, 3))
    blue = 110 + 120 * field[:, :, 0] + noise[:, :, 0]
    red = 60 + 150 * field[:, :, 2] + noise[:, :, 2]
    green = (red + blue) / 2 - 45 - 40 * field[:, :, 1] + noise[:, :, 1]
    pixels = np.stack([red, green, blue], axis=2)
    return Image.fromarray(np.clip(pixels, 0, 255).astype(np.uint8))


def draw_face(draw, cell, mapping):
    sx, sy, ox, oy = mapping
    cx = cell[0] * CELL + CELL / 2
    cy = cell[1] * CELL + CELL / 2

    def ellipse(x, y, rx, ry, colour):
        draw.ellipse([(x - rx) * sx + ox, (y - ry) * sy + oy, (x + rx) * sx + ox,
                      (y + ry) * sy + oy], fill=colour)

    ellipse(cx, cy + 8, 100, 128, SKIN)
    for dx, dy in LANDMARKS[:2]:
        ellipse(cx + dx, cy + dy, 20, 12, SCLERA)
        ellipse(cx + dx, cy + dy, 9, 9, IRIS)
    mouth_y = cy + LANDMARKS[3][1]
    ellipse(cx, mouth_y, (LANDMARKS[4][0] - LANDMARKS[3][0]) / 2, 14, LIPS)
    ellipse(cx, cy, MARKER_RADIUS, MARKER_RADIUS, MARKER)


def photograph(width, height, cells, seed):
    rng = np.random.default_rng(seed)
    image = background(width, height, rng)
    draw = ImageDraw.Draw(image)
    for cell in cells:
        draw_face(draw, cell, to_source(width, height))
    return image


def expected(cells):
    """The reference's integer landmark means and overlay placements."""
    accepted = []
    sums = [0] * 10
    for column, row in cells:
        for box in range(rf.ANCHORS_PER_CELL):
            accepted.append(rf.face_anchor(column, row, box))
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
        json.dump(rf.anchors(), f)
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
