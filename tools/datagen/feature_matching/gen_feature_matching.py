#!/usr/bin/python3
"""The feature-matching workload's photographs.

gen_feature_matching.py <out dir> [--fixture]

Renders two neighbouring views of the structure-from-motion scene (its
renderer, tools/datagen/sfm) at half scale, 1512x2016, grey JPEG quality
92: orb-image0.jpeg, and orb-image1.jpeg with a brightness change and
seeded noise on top. The "-0.5x" pair is their 2x2 box downscale.

--fixture renders the views at 1/8 scale for the tests (orb-image0.jpeg,
orb-image1.jpeg) and crops the second to a width that is not a multiple of
4, so rows of the decoded picture carry padding."""
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sfm"))
import gen_sfm  # noqa: E402

SEED = 503
GAIN = 1.06       # brightness change of the second view
OFFSET = 9.0
NOISE_SIGMA = 2.0
FIXTURE_CROP = 3  # columns dropped from the second fixture view


def view(faces, texs, index, scale):
    width = int(round(gen_sfm.WIDTH * scale))
    height = int(round(gen_sfm.HEIGHT * scale))
    fx, fy = gen_sfm.FX * scale, gen_sfm.FY * scale
    cx = (gen_sfm.CX + 0.5) * scale - 0.5
    cy = (gen_sfm.CY + 0.5) * scale - 0.5
    rotation, centre = gen_sfm.poses()[index]
    picture, _ = gen_sfm.render(faces, texs, rotation, centre, width, height, fx, fy, cx, cy,
                                False)
    return picture


def quantise(picture):
    return np.clip(np.rint(picture), 0, 255).astype(np.uint8)


def box_half(grey):
    h, w = grey.shape[0] // 2 * 2, grey.shape[1] // 2 * 2
    g = grey[:h, :w].astype(np.float32)
    mean = (g[0::2, 0::2] + g[0::2, 1::2] + g[1::2, 0::2] + g[1::2, 1::2]) / 4.0
    return quantise(mean)


def save(grey, path):
    Image.fromarray(grey, mode="L").save(path, quality=92)


def main():
    args = sys.argv[1:]
    fixture = "--fixture" in args
    args = [a for a in args if a != "--fixture"]
    (out,) = args
    os.makedirs(out, exist_ok=True)
    scale = 0.125 if fixture else 0.5
    faces = gen_sfm.scene()
    texs = gen_sfm.leaf_textures(faces)

    # One process per view; each depends on its pose alone.
    children = []
    for i in range(2):
        pid = os.fork()
        if pid == 0:
            try:
                np.save(os.path.join(out, ".view%d.npy" % i), view(faces, texs, i, scale))
                os._exit(0)
            except BaseException:
                os._exit(1)
        children.append(pid)
    if any(os.waitpid(pid, 0)[1] != 0 for pid in children):
        sys.exit("gen_feature_matching.py: a view failed")
    pictures = []
    for i in range(2):
        path = os.path.join(out, ".view%d.npy" % i)
        pictures.append(np.load(path))
        os.remove(path)

    rng = np.random.default_rng(SEED)
    first = quantise(pictures[0])
    second = pictures[1] * GAIN + OFFSET
    second = quantise(second + rng.normal(0.0, NOISE_SIGMA, second.shape))
    if fixture:
        second = np.ascontiguousarray(second[:, :second.shape[1] - FIXTURE_CROP])
        save(first, os.path.join(out, "orb-image0.jpeg"))
        save(second, os.path.join(out, "orb-image1.jpeg"))
        return
    save(first, os.path.join(out, "orb-image0.jpeg"))
    save(second, os.path.join(out, "orb-image1.jpeg"))
    save(box_half(first), os.path.join(out, "orb-image0-0.5x.jpeg"))
    save(box_half(second), os.path.join(out, "orb-image1-0.5x.jpeg"))


if __name__ == "__main__":
    main()
