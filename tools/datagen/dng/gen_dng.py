#!/usr/bin/env python3
"""Photographs a test chart with a synthetic camera and stores it as a DNG.

usage: gen_dng.py OUT.dng [--width W] [--height H] [--seed S] [--allow-odd]
                  [--truth TRUTH.json] [--mosaic MOSAIC.pgm]

The scene is linear sRGB: a grey background, a ramp of six grey patches
(the last, 0.9, the brightest thing in the picture and larger than 1 % of
it) and six colour patches. The camera sees it through a fixed XYZ-to-camera
matrix; the as-shot neutral is its response to white, so that white balance
followed by the inverse of the matrix gives the scene back. The sensor
samples the blue, green / green, red mosaic with black level 512 and white
level 16383 and adds seeded noise (read noise plus shot noise).

TRUTH receives the patch rectangles with their linear colours and the
camera's constants; MOSAIC the sensor samples as a 16-bit PGM, as a raw
dump of the file should show them. --allow-odd accepts odd sides, for the
files that test a developer's refusal of a cut-off mosaic.
"""
import argparse
import json

import numpy as np

import dng_writer

BLACK = 512
WHITE = 16383
# XYZ (D65) to camera: a plausible sensor with broad, overlapping filters.
XYZ_TO_CAMERA = np.array([[0.70, -0.10, -0.08],
                          [-0.40, 1.25, 0.15],
                          [-0.05, 0.20, 0.60]])
SRGB_TO_XYZ = np.array([[0.4124564, 0.3575761, 0.1804375],
                        [0.2126729, 0.7151522, 0.0721750],
                        [0.0193339, 0.1191920, 0.9503041]])
BACKGROUND = 0.18
GREYS = [0.03, 0.06, 0.12, 0.24, 0.45, 0.9]
COLOURS = [("red", (0.50, 0.06, 0.05)), ("green", (0.08, 0.40, 0.08)),
           ("blue", (0.05, 0.08, 0.45)), ("cyan", (0.06, 0.35, 0.45)),
           ("magenta", (0.45, 0.08, 0.40)), ("yellow", (0.55, 0.50, 0.06))]


def patches(width, height):
    """Six columns, greys above colours; each patch the middle 70 % of its cell."""
    result = []
    rows = [[(f"grey-{v}", (v, v, v)) for v in GREYS], COLOURS]
    for row, entries in enumerate(rows):
        for column, (name, colour) in enumerate(entries):
            x0, x1 = column * width // 6, (column + 1) * width // 6
            y0, y1 = row * height // 2, (row + 1) * height // 2
            mx, my = (x1 - x0) * 15 // 100, (y1 - y0) * 15 // 100
            result.append({"name": name, "x": x0 + mx, "y": y0 + my,
                           "width": x1 - x0 - 2 * mx, "height": y1 - y0 - 2 * my,
                           "linear": list(colour)})
    return result


def scene(width, height, chart):
    image = np.full((height, width, 3), BACKGROUND)
    for p in chart:
        image[p["y"]:p["y"] + p["height"], p["x"]:p["x"] + p["width"]] = p["linear"]
    return image


def camera():
    """The scene-to-camera matrix and the camera's response to white."""
    srgb_to_camera = XYZ_TO_CAMERA @ SRGB_TO_XYZ
    white = srgb_to_camera.sum(axis=1)
    return srgb_to_camera, white / white.max()


def photograph(image, seed):
    srgb_to_camera, neutral = camera()
    # Full scale is the response of the strongest channel to white.
    response = image @ srgb_to_camera.T / (srgb_to_camera.sum(axis=1).max())
    height, width, _ = image.shape
    # Channel at each site: blue at even/even, red at odd/odd, green between.
    channel = np.empty((height, width), dtype=np.intp)
    channel[0::2, 0::2] = 2
    channel[0::2, 1::2] = 1
    channel[1::2, 0::2] = 1
    channel[1::2, 1::2] = 0
    rows, columns = np.indices((height, width))
    signal = np.clip(response[rows, columns, channel], 0.0, 1.0) * (WHITE - BLACK)
    generator = np.random.Generator(np.random.PCG64(seed))
    noise = generator.standard_normal((height, width)) * np.sqrt(9.0 + 0.05 * signal)
    mosaic = np.clip(np.rint(BLACK + signal + noise), 0, WHITE).astype(np.uint16)
    return mosaic, neutral


def preview(image, width):
    """A small sRGB-encoded copy for viewers, at most `width` pixels wide."""
    step = max(1, image.shape[1] // width)
    small = np.clip(image[::step, ::step], 0.0, 1.0)
    encoded = np.where(small <= 0.0031308, 12.92 * small, 1.055 * small ** (1 / 2.4) - 0.055)
    return np.rint(encoded * 255).astype(np.uint8)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--width", type=int, default=4000)
    parser.add_argument("--height", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=410)
    parser.add_argument("--truth")
    parser.add_argument("--mosaic")
    parser.add_argument("--allow-odd", action="store_true")
    args = parser.parse_args()
    if args.width < 12 or args.height < 4:
        parser.error("width and height must be at least 12 x 4")
    if not args.allow_odd and (args.width % 2 or args.height % 2):
        parser.error("width and height must be even (or --allow-odd)")

    chart = patches(args.width, args.height)
    image = scene(args.width, args.height, chart)
    mosaic, neutral = photograph(image, args.seed)
    dng_writer.write_dng(args.out, mosaic, XYZ_TO_CAMERA, neutral, BLACK, WHITE,
                         preview(image, 256), allow_odd=args.allow_odd)
    if args.mosaic:
        dng_writer.write_pgm(args.mosaic, mosaic)
    if args.truth:
        with open(args.truth, "w", encoding="utf-8") as out:
            json.dump({"width": args.width, "height": args.height, "black_level": BLACK,
                       "white_level": WHITE, "background": BACKGROUND,
                       "brightest": max(GREYS),
                       "xyz_to_camera": XYZ_TO_CAMERA.tolist(),
                       "as_shot_neutral": neutral.tolist(), "patches": chart}, out, indent=1)


if __name__ == "__main__":
    main()
