#!/usr/bin/python3
"""The horizon detection workload's photograph.

gen_horizon.py <tree dir>              the 1008x756 photograph, tilted 4 degrees
gen_horizon.py <dir> --fixture         the small test photographs

A smooth sky gradient over softly textured ground, split by one straight,
anti-aliased horizon. The tilt t (degrees) is the turn that levels the
picture: the horizon rises to the right for t > 0, so a line detector
reports its normal at 90 - t degrees. The ground texture stays weak (edge
strength well below the voting threshold) so that the horizon is the only
strong straight line. Fixture mode writes tilt-<t>.jpeg for t in -7, -3, 2,
6 and 0 (level), and no-line.jpeg (a gradient without any edge), 192x144."""
import math
import os
import sys

import numpy as np
from PIL import Image

SEED = 401
QUALITY = 92


def value_noise(rng, width, height, cells):
    """Smooth noise in [0, 1): a random grid of `cells` columns, resized."""
    rows = max(2, cells * height // width)
    grid = rng.random((rows, cells), dtype=np.float32)
    image = Image.fromarray(grid, mode="F").resize((width, height), Image.BICUBIC)
    return np.clip(np.asarray(image), 0.0, 1.0)


def photograph(width, height, tilt, seed):
    rng = np.random.Generator(np.random.PCG64(seed))
    x = np.arange(width, dtype=np.float64)[None, :] + 0.5
    y = np.arange(height, dtype=np.float64)[:, None] + 0.5
    # Signed distance below the horizon through the centre, 45 % down.
    slope = -math.tan(math.radians(tilt))
    y0 = 0.45 * height
    distance = ((y - y0) - slope * (x - width / 2.0)) / math.sqrt(1.0 + slope * slope)
    ground = np.clip(distance + 0.5, 0.0, 1.0)[..., None]

    v = y / height
    sky = np.empty((height, width, 3))
    sky[..., 0] = 150 + 70 * v
    sky[..., 1] = 185 + 45 * v
    sky[..., 2] = 235 + 15 * v
    # Ground: olive, a little darker far below the horizon, with soft blotches
    # of a few grey levels (no sharp structure).
    texture = value_noise(rng, width, height, max(8, width // 24)).astype(np.float64)
    detail = value_noise(rng, width, height, max(16, width // 6)).astype(np.float64)
    shade = 1.0 - 0.25 * np.clip(distance / height, 0.0, 1.0)
    soil = np.empty((height, width, 3))
    soil[..., 0] = 78 + 18 * texture + 6 * detail
    soil[..., 1] = 74 + 16 * texture + 6 * detail
    soil[..., 2] = 52 + 10 * texture + 4 * detail
    soil *= shade[..., None]
    pixels = sky * (1.0 - ground) + soil * ground
    return Image.fromarray(np.clip(np.rint(pixels), 0, 255).astype(np.uint8), "RGB")


def gradient_only(width, height):
    """A gentle vertical gradient: no pixel is a local gradient maximum."""
    v = np.linspace(0.0, 1.0, height)[:, None, None] * np.ones((1, width, 1))
    pixels = np.concatenate([120 + 40 * v, 140 + 40 * v, 170 + 40 * v], axis=2)
    return Image.fromarray(np.clip(np.rint(pixels), 0, 255).astype(np.uint8), "RGB")


def save(image, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path, "JPEG", quality=QUALITY, subsampling=0)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == "--fixture":
        for index, tilt in enumerate((-7, -3, 2, 6, 0)):
            save(photograph(192, 144, tilt, SEED + 1 + index), os.path.join(out, f"tilt-{tilt}.jpeg"))
        save(gradient_only(192, 144), os.path.join(out, "no-line.jpeg"))
        return
    save(photograph(1008, 756, 4, SEED),
         os.path.join(out, "gpu", "horizon", "horizon-office-0.5x.jpeg"))


if __name__ == "__main__":
    main()
