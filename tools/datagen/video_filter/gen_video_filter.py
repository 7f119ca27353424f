#!/usr/bin/env python3
"""Makes the video filter's frames and colour table.

usage: gen_video_filter.py WORK OUT
       gen_video_filter.py OUT --fixture

Full: takes one photograph out of Debian's mate-backgrounds (apt-get
download, dpkg-deb -x below WORK), scales it to 2048 x 1280 and cuts ten
1280 x 720 frames as a window panning across it (OUT/gpu/video-filter/
vf-001.jpeg .. vf-010.jpeg, JPEG quality 90), and writes lut.json: 33 nodes
per axis of a smooth grade (channel mix, then an S-curve, clamped to 0..1)
over the domain 0..1, red index fastest.

Fixture: two 97 x 61 frames (frame-a.jpeg, a colour ramp; frame-b.jpeg,
noise that reaches every cell of a table), an identity table of 2 nodes
(lut-identity.json) and the grade at 9 nodes over the domain 0.1..0.9
(lut-narrow.json), all directly in OUT.
"""
import argparse
import json
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import debian_package  # noqa: E402

PACKAGE = "mate-backgrounds"
PHOTO = "usr/share/backgrounds/mate/nature/Garden.jpg"
SCALED = (2048, 1280)
FRAME = (1280, 720)
FRAMES = 10
QUALITY = 90
FIXTURE = (97, 61)


def fetch(work):
    return os.path.join(debian_package.unpack(PACKAGE, work, [PHOTO]), PHOTO)


def frames(photo):
    """The window moves right and a little down, one step per frame."""
    with Image.open(photo) as image:
        scene = image.convert("RGB").resize(SCALED, Image.LANCZOS)
    span_x = SCALED[0] - FRAME[0]
    span_y = SCALED[1] - FRAME[1]
    for k in range(FRAMES):
        x = span_x * k // (FRAMES - 1)
        y = span_y // 4 + (span_y // 2) * k // (FRAMES - 1)
        yield scene.crop((x, y, x + FRAME[0], y + FRAME[1]))


def grade(rgb):
    """A warm, contrasty look: a channel mix, then an S-curve per channel."""
    mix = np.array([[0.92, 0.10, -0.02],
                    [0.03, 0.90, 0.07],
                    [-0.04, 0.12, 0.88]])
    v = np.clip(rgb @ mix.T + np.array([0.02, 0.0, -0.03]), 0.0, 1.0)
    s = v * v * (3.0 - 2.0 * v)
    return np.clip(0.45 * v + 0.55 * s, 0.0, 1.0)


def table(n, lo, hi, look):
    axis = np.linspace(lo, hi, n)
    # Node (ri, gi, bi) is entry ri + n gi + n n bi: red fastest.
    b, g, r = np.meshgrid(axis, axis, axis, indexing="ij")
    rgb = np.stack([r.ravel(), g.ravel(), b.ravel()], axis=1)
    values = look(rgb)
    nodes = [{"r": round(float(p[0]), 6), "g": round(float(p[1]), 6),
              "b": round(float(p[2]), 6)} for p in values]
    return {"LUT_3D_SIZE": n, "NODES": nodes,
            "DOMAIN_MIN": {"r": lo, "g": lo, "b": lo},
            "DOMAIN_MAX": {"r": hi, "g": hi, "b": hi}}


def write_table(path, content):
    with open(path, "w") as out:
        json.dump(content, out, separators=(",", ":"))


def fixture(out):
    os.makedirs(out, exist_ok=True)
    w, h = FIXTURE
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    ramp = np.stack([x / (w - 1), y / (h - 1), 1.0 - 0.5 * (x / (w - 1) + y / (h - 1))], axis=2)
    Image.fromarray(np.rint(ramp * 255).astype(np.uint8), "RGB").save(
        os.path.join(out, "frame-a.jpeg"), "JPEG", quality=QUALITY)
    noise = np.random.RandomState(409).randint(0, 256, size=(h, w, 3)).astype(np.uint8)
    Image.fromarray(noise, "RGB").save(os.path.join(out, "frame-b.jpeg"), "JPEG", quality=QUALITY)
    write_table(os.path.join(out, "lut-identity.json"), table(2, 0.0, 1.0, lambda rgb: rgb))
    write_table(os.path.join(out, "lut-narrow.json"), table(9, 0.1, 0.9, grade))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="+", help="WORK OUT, or OUT with --fixture")
    parser.add_argument("--fixture", action="store_true")
    args = parser.parse_args()
    if args.fixture:
        if len(args.paths) != 1:
            parser.error("--fixture takes OUT only")
        fixture(args.paths[0])
        return
    if len(args.paths) != 2:
        parser.error("expected WORK OUT")
    work, out = args.paths
    folder = os.path.join(out, "gpu", "video-filter")
    os.makedirs(folder, exist_ok=True)
    for k, frame in enumerate(frames(fetch(work)), start=1):
        frame.save(os.path.join(folder, f"vf-{k:03d}.jpeg"), "JPEG", quality=QUALITY)
    write_table(os.path.join(folder, "lut.json"), table(33, 0.0, 1.0, grade))


if __name__ == "__main__":
    main()
