#!/usr/bin/python3
"""Makes the photo library's twelve photographs.

usage: gen_photos.py WORK OUT [--tiny]

Eight JPEGs and two JPEG XL files from photographs of Debian's
mate-backgrounds (apt-get download, dpkg-deb -x below WORK): the JPEGs
re-encoded at quality 90 in their own size (--tiny: about 640 x 480),
"ladybird.jxl" coded by cjxl at distance 1 from a PNG, "two-wings.jxl" the
lossless cjxl transcode of "two-wings.jpg". Four JPEGs hold up saturated
colour cards, which the object detector's model tags. The two DNGs come from the
shared camera generator (../dng/gen_dng.py), one landscape and one
portrait. Names sort into the workload's positions: JPEGs at 1, 3, 5, 7,
8, 9, 11 and 12, the DNGs at 2 and 4, JPEG XL at 6 and 10 (10 being the
picture of 9).

OUT receives the photographs and "photos.json": per name its size in
pixels and the SHA-256 of its bytes (hashlib), for the tests.

Needs Debian's PIL, cjxl (libjxl-tools) and numpy (run with /usr/bin/python3).
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import debian_package  # noqa: E402

PACKAGE = "mate-backgrounds"
NATURE = "usr/share/backgrounds/mate/nature"
# Name: photograph of the package.
JPEGS = {
    "aqua.jpg": "Aqua.jpg",
    "dune.jpg": "Dune.jpg",
    "green-meadow.jpg": "GreenMeadow.jpg",
    "rain-drops.jpg": "RainDrops.jpg",
    "storm.jpg": "Storm.jpg",
    "two-wings.jpg": "TwoWings.jpg",
    "wood.jpg": "Wood.jpg",
    "yellow-flower.jpg": "YellowFlower.jpg",
}
# Saturated cards (0 red, 1 green, 2 blue) held up in some photographs:
# name -> list of (colour, left, top, side), in fractions of the short side
# from the picture's centre. The detector tags such colours, so these
# photographs get tags and the others, muted, none.
CARDS = {
    "dune.jpg": [(0, -0.45, -0.45, 0.4), (2, 0.05, 0.05, 0.4)],
    "storm.jpg": [(0, -0.3, -0.25, 0.5)],
    "two-wings.jpg": [(1, -0.2, -0.3, 0.5)],
    "yellow-flower.jpg": [(2, -0.25, -0.2, 0.5)],
}
CODED_JXL = ("ladybird.jxl", "LadyBird.jpg")
TRANSCODED_JXL = ("two-wings.jxl", "two-wings.jpg")
# Name: (width, height, seed), full and tiny.
DNGS = {
    "chairs-hdrplus.dng": ((2400, 1600, 21), (640, 480, 21)),
    "giraffe-hdrplus.dng": ((1200, 1800, 22), (480, 640, 22)),
}
TINY = (640, 480)
HERE = os.path.dirname(os.path.abspath(__file__))
DNG_GENERATOR = os.path.join(HERE, "..", "dng", "gen_dng.py")


def fetch(work):
    wanted = [os.path.join(NATURE, n) for n in list(JPEGS.values()) + [CODED_JXL[1]]]
    return os.path.join(debian_package.unpack(PACKAGE, work, wanted), NATURE)


def scaled(photo, tiny):
    photo = photo.convert("RGB")
    if not tiny:
        return photo
    # A 4:3 centre cut, so every fixture photograph is 640 x 480.
    width, height = photo.size
    want = TINY[0] / TINY[1]
    if width / height > want:
        cut = int(round(height * want))
        photo = photo.crop(((width - cut) // 2, 0, (width - cut) // 2 + cut, height))
    else:
        cut = int(round(width / want))
        photo = photo.crop((0, (height - cut) // 2, width, (height - cut) // 2 + cut))
    return photo.resize(TINY, Image.LANCZOS)


def hold_cards(picture, cards):
    width, height = picture.size
    short = min(width, height)
    for colour, left, top, side in cards:
        rgb = [5, 5, 5]
        rgb[colour] = 250
        x = int(round(width / 2 + left * short))
        y = int(round(height / 2 + top * short))
        size = int(round(side * short))
        picture.paste(tuple(rgb), (x, y, x + size, y + size))
    return picture


def cjxl(source, target, *flags):
    subprocess.run(["cjxl", *flags, source, target], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("work")
    parser.add_argument("out")
    parser.add_argument("--tiny", action="store_true")
    args = parser.parse_args()
    source = fetch(args.work)
    os.makedirs(args.out, exist_ok=True)
    sizes = {}
    for name, photo in JPEGS.items():
        with Image.open(os.path.join(source, photo)) as image:
            picture = hold_cards(scaled(image, args.tiny), CARDS.get(name, []))
        picture.save(os.path.join(args.out, name), "JPEG", quality=90)
        sizes[name] = picture.size

    name, photo = CODED_JXL
    with Image.open(os.path.join(source, photo)) as image:
        picture = scaled(image, args.tiny)
    png = os.path.join(args.work, "ladybird-%s.png" % ("tiny" if args.tiny else "full"))
    os.makedirs(args.work, exist_ok=True)
    picture.save(png)
    cjxl(png, os.path.join(args.out, name), "-d", "1", "-e", "7")
    sizes[name] = picture.size

    name, jpeg = TRANSCODED_JXL
    cjxl(os.path.join(args.out, jpeg), os.path.join(args.out, name), "--lossless_jpeg=1")
    sizes[name] = sizes[jpeg]

    for name, choices in DNGS.items():
        width, height, seed = choices[1 if args.tiny else 0]
        subprocess.run([sys.executable, DNG_GENERATOR, os.path.join(args.out, name),
                        "--width", str(width), "--height", str(height), "--seed", str(seed)],
                       check=True)
        sizes[name] = (width, height)

    record = {}
    for name in sorted(sizes):
        with open(os.path.join(args.out, name), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        record[name] = {"width": sizes[name][0], "height": sizes[name][1], "sha256": digest}
    with open(os.path.join(args.out, "photos.json"), "w") as f:
        json.dump(record, f, indent=1, sort_keys=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
