#!/usr/bin/python3
"""Photographs of the super-resolution workload (Debian's numpy and PIL).

Full mode writes OUT/butterfly.png: a 512 x 512 butterfly-like pattern,
mirror-symmetric about the vertical axis, with coloured rings, veins and fine
stripes, so that every tile carries detail.

Fixture mode writes the small test photographs photo-WxH.png (65 x 65,
120 x 72, 120 x 64) and, for each, photo-WxH-x2.png: its nearest-neighbour
x 2 as RGBA, each output pixel X taking the photograph's pixel X / 2
(rounded down), which the test networks without seeded weights compute. The test photographs change by at most a few levels from pixel
to pixel, so a correct tiled upscale stays within 2 levels of this one
whatever the tiles' sub-pixel sampling. It also writes detail-100x80.png, a
window of the 256 x 256 butterfly whose fine detail shows any misplaced tile when the
GPU and CPU stitching are compared, patch.png, a 64 x 64 window of the
butterfly, and patch.npy, the same as the network input (1 x 64 x 64 x 3
float32, pixel / 255), for the numpy forward pass.
"""
import os
import sys

import numpy as np
from PIL import Image

SEED = 306


def butterfly(size=256):
    rng = np.random.default_rng(SEED)
    y, x = np.mgrid[0:size, 0:size].astype(np.float64)
    c = (size - 1) / 2.0
    u = np.abs(x - c) / c          # mirrored about the vertical axis
    v = (y - c) / c
    r = np.hypot(u, v)
    angle = np.arctan2(v, u + 1e-9)
    # Four lobes (upper and lower wings) around the body.
    wing = 0.55 + 0.35 * np.cos(2.0 * angle) ** 2
    inside = r < wing
    rings = 0.5 + 0.5 * np.sin(r * 28.0)
    veins = 0.5 + 0.5 * np.cos(angle * 14.0)
    stripes = 0.5 + 0.5 * np.sin((u * 61.0) + (v * 17.0))
    noise = rng.random((size, size // 2 + 1))
    noise = np.concatenate([noise[:, ::-1][:, : size - size // 2 - 1], noise], axis=1)[:, :size]
    red = np.where(inside, 0.35 + 0.55 * rings * veins, 0.15 + 0.2 * stripes)
    green = np.where(inside, 0.2 + 0.6 * (1.0 - rings) * stripes, 0.4 + 0.3 * veins * stripes)
    blue = np.where(inside, 0.25 + 0.65 * veins * (1.0 - stripes), 0.55 + 0.3 * rings)
    body = np.abs(x - c) < 6
    rgb = np.stack([red, green, blue], axis=-1) * 0.9 + 0.1 * noise[..., None]
    rgb[body & (np.abs(v) < 0.6)] = [0.12, 0.08, 0.05]
    return (np.clip(rgb, 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8)


def smooth_photo(width, height):
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    red = 60.0 + 1.5 * x + 8.0 * np.sin(y / 8.0)
    green = 50.0 + 1.6 * y + 8.0 * np.cos(x / 8.0)
    blue = 150.0 + 50.0 * np.sin((x - y) / 30.0)
    rgb = np.stack([red, green, blue], axis=-1)
    return np.clip(np.round(rgb), 0, 255).astype(np.uint8)


def nearest_x2(photo):
    values = photo.astype(np.float32) / np.float32(255.0)
    out = values.repeat(2, axis=0).repeat(2, axis=1)
    rgb = np.trunc(np.clip(out * np.float32(255.0), 0.0, 255.0)).astype(np.uint8)
    alpha = np.full(rgb.shape[:2] + (1,), 255, np.uint8)
    return np.concatenate([rgb, alpha], axis=-1)


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != "--fixture"):
        sys.exit("usage: gen_super_resolution.py OUT_DIR [--fixture]")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if len(sys.argv) == 2:
        Image.fromarray(butterfly(512), "RGB").save(os.path.join(out, "butterfly.png"))
        return
    for width, height in ((65, 65), (120, 72), (120, 64)):
        photo = smooth_photo(width, height)
        name = "photo-%dx%d" % (width, height)
        Image.fromarray(photo, "RGB").save(os.path.join(out, name + ".png"))
        Image.fromarray(nearest_x2(photo), "RGBA").save(os.path.join(out, name + "-x2.png"))
    wings = butterfly()
    Image.fromarray(np.ascontiguousarray(wings[40:120, 20:120]), "RGB").save(
        os.path.join(out, "detail-100x80.png"))
    patch = np.ascontiguousarray(wings[64:128, 96:160])
    Image.fromarray(patch, "RGB").save(os.path.join(out, "patch.png"))
    np.save(os.path.join(out, "patch.npy"),
            (patch.astype(np.float32) / np.float32(255.0))[None, ...])


if __name__ == "__main__":
    main()
