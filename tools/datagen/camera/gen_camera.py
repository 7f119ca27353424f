#!/usr/bin/env python3
"""Makes the photo editor's pictures and overlays.

usage: gen_camera.py WORK OUT [--tiny] [--programs PROGRAMS]

Takes ten photographs out of Debian's mate-backgrounds (apt-get download,
dpkg-deb -x below WORK), scales each to 1600 pixels wide (--tiny: 96 x 64,
centre cut to 3:2) and saves them as JPEG, quality 90, under the names the
workload's picture table uses. Draws the two RGBA overlays, a frame whose
alpha fades inward (border.png) and a radial darkening (vignette.png), at
least as large as every picture. Copies the edit programs PROGRAMS as
camera.json when given (the workload archive takes its programs from data/).
Everything goes to OUT/cpu/camera/.
"""
import argparse
import os
import shutil
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import debian_package  # noqa: E402

PACKAGE = "mate-backgrounds"
NATURE = "usr/share/backgrounds/mate/nature"
# Picture-table name: photograph of the package.
PHOTOS = {
    "architecture.jpeg": "Blinds.jpg",
    "building.jpeg": "Wood.jpg",
    "corktown.jpeg": "Dune.jpg",
    "espresso.jpeg": "FreshFlower.jpg",
    "fields.jpeg": "GreenMeadow.jpg",
    "stumptown.jpeg": "Garden.jpg",
    "underground.jpeg": "Storm.jpg",
    "ladybird.jpg": "LadyBird.jpg",
    "raindrops.jpg": "RainDrops.jpg",
    "yellow-flower.jpg": "YellowFlower.jpg",
}
WIDTH = 1600
TINY = (96, 64)


def fetch(work):
    wanted = [os.path.join(NATURE, n) for n in PHOTOS.values()]
    return os.path.join(debian_package.unpack(PACKAGE, work, wanted), NATURE)


def scaled(photo, tiny):
    photo = photo.convert("RGB")
    if tiny:
        width, height = photo.size
        want = TINY[0] / TINY[1]
        if width / height > want:
            cut = int(round(height * want))
            photo = photo.crop(((width - cut) // 2, 0, (width - cut) // 2 + cut, height))
        else:
            cut = int(round(width / want))
            photo = photo.crop((0, (height - cut) // 2, width, (height - cut) // 2 + cut))
        return photo.resize(TINY, Image.LANCZOS)
    width, height = photo.size
    return photo.resize((WIDTH, int(round(height * WIDTH / width))), Image.LANCZOS)


def border(width, height):
    """A warm off-white frame, opaque at the edge, clear a tenth inward."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    edge = np.minimum(np.minimum(x, width - 1 - x) / width, np.minimum(y, height - 1 - y) / height)
    alpha = np.clip(1.0 - edge / 0.1, 0.0, 1.0) ** 2
    rgba = np.empty((height, width, 4), dtype=np.uint8)
    rgba[..., :3] = (245, 238, 224)
    rgba[..., 3] = np.rint(alpha * 255)
    return Image.fromarray(rgba, "RGBA")


def vignette(width, height):
    """Black whose alpha grows with the distance from the centre."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    r = np.hypot((x - (width - 1) / 2) / (width / 2), (y - (height - 1) / 2) / (height / 2))
    alpha = np.clip((r - 0.45) / 0.95, 0.0, 1.0) ** 1.5 * 0.85
    rgba = np.zeros((height, width, 4), dtype=np.uint8)
    rgba[..., 3] = np.rint(alpha * 255)
    return Image.fromarray(rgba, "RGBA")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("work")
    parser.add_argument("out")
    parser.add_argument("--tiny", action="store_true")
    parser.add_argument("--programs")
    args = parser.parse_args()
    tiny, out = args.tiny, args.out
    source = fetch(args.work)
    camera = os.path.join(out, "cpu", "camera")
    os.makedirs(camera, exist_ok=True)
    sizes = []
    for name, photo in PHOTOS.items():
        with Image.open(os.path.join(source, photo)) as image:
            picture = scaled(image, tiny)
        picture.save(os.path.join(camera, name), "JPEG", quality=90)
        sizes.append(picture.size)
    width = max(w for w, _ in sizes)
    height = max(h for _, h in sizes)
    border(width, height).save(os.path.join(camera, "border.png"))
    vignette(width, height).save(os.path.join(camera, "vignette.png"))
    if args.programs:
        shutil.copyfile(args.programs, os.path.join(camera, "camera.json"))


if __name__ == "__main__":
    main()
