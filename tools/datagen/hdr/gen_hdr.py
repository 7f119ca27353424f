#!/usr/bin/python3
"""The HDR workload's exposure series.

gen_hdr.py <tree dir> <shifts file> [--tiny]

Renders a procedural radiance scene (sky with a sun, sunlit and shadowed
textured walls and ground, a dark doorway: about five decades) and
photographs it as a camera's automatic exposure bracket does: three frames
two stops apart (1/16, 1/4 and 1 s) at a 12-megapixel phone sensor's
4032x3024, through a per-channel response x^(1/gamma) with gamma 2.1, 2.2
and 2.3, each frame cropped from a larger one at a known offset (a
hand-held camera's drift), and writes JPEGs (quality 95) with the
parameters file under <tree dir>/cpu/hdr/. The true shift of every
exposure relative to the first goes to <shifts file>, outside the archive
tree. --tiny makes the 200x150 series of the unit tests instead."""
import json
import os
import sys

import numpy as np
from PIL import Image

EXPOSURES = [1.0 / 16, 1.0 / 4, 1.0]
GAMMAS = [2.1, 2.2, 2.3]
OFFSETS = [(0, 0), (2, -1), (-3, 2)]  # (x, y) of each crop
MARGIN = 16
SEED = 403
TONEMAPPING = {"intensity": 0.0, "contrast": 0.6, "light_adaptation": 0.8,
               "chromatic_adaptation": 0.0}


def value_noise(rng, width, height, cells):
    """Smooth noise in [0, 1): a random grid of `cells` columns, resized."""
    rows = max(2, cells * height // width)
    grid = rng.random((rows, cells), dtype=np.float32)
    image = Image.fromarray(grid, mode="F").resize((width, height), Image.BICUBIC)
    return np.clip(np.asarray(image), 0.0, 1.0)


def texture(rng, width, height):
    """Albedo-like detail over several scales."""
    total = np.zeros((height, width), np.float32)
    amplitude, weight = 1.0, 0.0
    for cells in (6, 18, 54, 160):
        total += amplitude * value_noise(rng, width, height, cells)
        weight += amplitude
        amplitude *= 0.6
    return total / weight


def scene(width, height):
    rng = np.random.Generator(np.random.PCG64(SEED))
    u = (np.arange(width, dtype=np.float32) + 0.5) / width
    v = (np.arange(height, dtype=np.float32) + 0.5) / height
    uu, vv = np.meshgrid(u, v)
    radiance = np.zeros((height, width, 3), np.float32)

    # Sky: brighter and whiter towards the horizon, with clouds.
    clouds = texture(rng, width, height)
    horizon = 0.42
    sky = vv < horizon
    blend = np.clip(vv / horizon, 0.0, 1.0)[..., None]
    zenith = np.array([1.2, 2.0, 4.5], np.float32)
    low = np.array([4.0, 4.4, 5.0], np.float32)
    sky_colour = zenith * (1 - blend) + low * blend
    sky_colour = sky_colour * (0.7 + 0.8 * clouds[..., None] ** 2)
    radiance[sky] = sky_colour[sky]
    sun = (uu - 0.78) ** 2 + ((vv - 0.14) * height / width) ** 2 < 0.025 ** 2
    radiance[sun] = np.array([1000.0, 950.0, 850.0], np.float32)

    # Ground and a wall with bricks: sunlit albedo x 3, shadow x 0.06.
    albedo = 0.08 + 0.8 * texture(rng, width, height)
    bricks_x = (uu * 40 + 0.5 * (np.floor(vv * 60) % 2)) % 1.0
    bricks_y = (vv * 60) % 1.0
    mortar = (bricks_x < 0.06) | (bricks_y < 0.1)
    wall = (uu > 0.08) & (uu < 0.55) & (vv > 0.22)
    albedo = np.where(wall & mortar, albedo * 0.35, albedo)
    tint = np.stack([albedo * 1.0, albedo * 0.85, albedo * 0.7], axis=-1)
    ground = ~sky | wall
    light = np.full((height, width), 3.0, np.float32)
    shadow = (vv > horizon) & (uu > 0.55) & (vv - horizon > (uu - 0.55) * 0.9)
    light[shadow] = 0.06
    light[wall & (uu > 0.4)] = 0.12
    doorway = (uu > 0.2) & (uu < 0.3) & (vv > 0.55)
    light[doorway] = 0.015
    surfaces = tint * light[..., None]
    radiance[ground] = surfaces[ground]
    # Keeps most of the longest exposure below saturation, so that its
    # median still splits the picture.
    radiance[~sun] *= 0.3
    return radiance


def photograph(radiance, seconds):
    exposed = np.clip(radiance * seconds, 0.0, 1.0)
    channels = [255.0 * exposed[..., c] ** (1.0 / g) for c, g in enumerate(GAMMAS)]
    return np.clip(np.rint(np.stack(channels, axis=-1)), 0, 255).astype(np.uint8)


def curves():
    result = []
    for gamma in GAMMAS:
        curve = [gamma * float(np.log(z / 255.0)) for z in range(1, 256)]
        result.append([curve[0] - 2.0] + curve)
    return result


def main():
    out, shifts_file = sys.argv[1], sys.argv[2]
    tiny = "--tiny" in sys.argv[3:]
    width, height = (200, 150) if tiny else (4032, 3024)
    frame = scene(width + 2 * MARGIN, height + 2 * MARGIN)
    directory = os.path.join(out, "cpu", "hdr")
    os.makedirs(directory, exist_ok=True)
    names = []
    for k, (seconds, (ox, oy)) in enumerate(zip(EXPOSURES, OFFSETS)):
        crop = frame[MARGIN + oy:MARGIN + oy + height, MARGIN + ox:MARGIN + ox + width]
        name = f"exposure-{k}.jpeg"
        Image.fromarray(photograph(crop, seconds), "RGB").save(
            os.path.join(directory, name), quality=95)
        names.append("/workload/cpu/hdr/" + name)
    parameters = {"images": names, "exposures": EXPOSURES,
                  "camera_response_curves": curves(), "tonemapping": TONEMAPPING}
    with open(os.path.join(directory, "quillora-parameters.json"), "w") as f:
        json.dump(parameters, f, indent=1)
    # Pixel (x, y) of exposure k shows what pixel (x + dx, y + dy) of the
    # first one shows.
    shifts = [[ox - OFFSETS[0][0], oy - OFFSETS[0][1]] for ox, oy in OFFSETS]
    with open(shifts_file, "w") as f:
        json.dump({"shifts": shifts}, f)


if __name__ == "__main__":
    main()
