#!/usr/bin/env python3
"""Makes the photo filter's photographs, overlays, filter list and commands.

usage: gen_photo_filter.py WORK OUT
       gen_photo_filter.py OUT --fixture

Full: takes four photographs out of Debian's mate-backgrounds (apt-get
download, dpkg-deb -x below WORK), scales and crops them to 1600 x 1200,
1200 x 1600, 2000 x 1500 and 1024 x 768 (OUT/gpu/photo-filter/*.jpeg, JPEG
quality 90), draws one RGBA overlay PNG of its photograph's exact size per
composited photograph (a vignette, a frame with an alpha gradient), and
writes filters.json (operation type -> technique definitions, the looks
"1977", "brannan", "maven" and "kelvin" included) and commands.json (twelve
chains over every operation type, of 1 to 8 techniques). The sum of the
techniques' pixels must reach 1e7 (one unit of work); it is checked here.

Fixture: two small photographs (97 x 61 and 64 x 48), an overlay for the
first, the same filters.json and fixture-commands.json (four commands
covering every operation type), all directly in OUT.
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
NATURE = "usr/share/backgrounds/mate/nature"
QUALITY = 90
# Archive name: (photograph of the package, size).
PHOTOS = {
    "ladybird.jpeg": ("LadyBird.jpg", (1600, 1200)),
    "yellow-flower.jpeg": ("YellowFlower.jpg", (1200, 1600)),
    "aqua.jpeg": ("Aqua.jpg", (2000, 1500)),
    "meadow.jpeg": ("GreenMeadow.jpg", (1024, 768)),
}
# Overlay name: (photograph it covers, kind).
OVERLAYS = {
    "ladybird-vignette.png": ("ladybird.jpeg", "vignette"),
    "meadow-frame.png": ("meadow.jpeg", "frame"),
}
MIN_PIXELS = 10_000_000

H = {"technique": "horizontal convolution"}
V = {"technique": "vertical convolution"}
C2 = {"technique": "2D convolution"}
PF = {"technique": "pixel filter"}
BL = {"technique": "blend"}


def look_blend(mode, color_mode, color):
    return {"technique": "blend", "mode": mode, "color-mode": color_mode, "color": color}


def look_matrix(*steps):
    return {"technique": "pixel filter",
            "filter-matrix": [{"type": t, "factor": f} for t, f in steps]}


FILTERS = {
    "gaussian blur": [H, V],
    "horizontal motion blur": [H],
    "vertical motion blur": [V],
    "diagonal motion blur": [C2],
    "sharpen": [C2],
    "brightness": [PF],
    "contrast": [PF],
    "saturate": [PF],
    "sepia": [PF],
    "rotate-hue": [PF],
    "blend": [BL],
    "levels": [{"technique": "color histogram normalization"}],
    "manual-levels": [{"technique": "manual normalization"}],
    "composite": [{"technique": "composite"}],
    "1977": [look_matrix(("contrast", 1.1), ("brightness", 1.1), ("saturate", 1.3)),
             look_blend("screen", "background", [0.95, 0.42, 0.74, 0.3])],
    "brannan": [look_matrix(("sepia", 0.5), ("contrast", 1.4)),
                look_blend("lighten", "background", [0.63, 0.17, 0.78, 0.31])],
    "maven": [look_matrix(("sepia", 0.25), ("brightness", 0.95), ("contrast", 0.95),
                          ("saturate", 1.5)),
              look_blend("hue", "foreground", [0.01, 0.9, 0.1, 0.2])],
    "kelvin": [look_blend("color-dodge", "background", [0.22, 0.17, 0.2, 0.5]),
               look_blend("overlay", "foreground", [0.72, 0.49, 0.13, 0.5])],
}


def op(type_, **parameters):
    operation = {"type": type_}
    operation.update({k.replace("_", " "): v for k, v in parameters.items()})
    return operation


def blend(mode, color_mode, color):
    return {"type": "blend", "mode": mode, "color-mode": color_mode, "color": color}


def manual(black, white):
    return {"type": "manual-levels", "black-point": black, "white-point": white}


def composite(name):
    return {"type": "composite", "filename": name}


COMMANDS = [
    ("ladybird.jpeg", [op("1977")]),
    ("yellow-flower.jpeg", [op("sharpen"), op("gaussian blur", sigma=3.0)]),
    ("aqua.jpeg", [op("horizontal motion blur", kernel_dim=9),
                   op("vertical motion blur", kernel_dim=9), op("brightness", factor=1.2)]),
    ("meadow.jpeg", [composite("meadow-frame.png"), op("levels")]),
    ("ladybird.jpeg", [op("brannan"), composite("ladybird-vignette.png"),
                       manual([0.05, 0.04, 0.06], [0.92, 0.95, 0.9])]),
    ("aqua.jpeg", [op("maven"), op("diagonal motion blur", kernel_dim=7)]),
    ("yellow-flower.jpeg", [op("kelvin"), op("contrast", factor=1.3), op("saturate", factor=1.4)]),
    ("meadow.jpeg", [op("sepia", factor=0.8), op("rotate-hue", factor=45.0),
                     blend("overlay", "foreground", [0.2, 0.4, 0.8, 0.35])]),
    ("aqua.jpeg", [op("levels")]),
    ("ladybird.jpeg", [op("gaussian blur", sigma=1.5), manual([0.1, 0.1, 0.1], [0.85, 0.85, 0.85]),
                       blend("screen", "background", [0.9, 0.8, 0.3, 0.25]),
                       composite("ladybird-vignette.png")]),
    ("yellow-flower.jpeg", [op("brightness", factor=0.9), op("rotate-hue", factor=-30.0)]),
    ("meadow.jpeg", [op("1977"), op("kelvin"), op("brannan"), op("maven")]),
]

FIXTURE_PHOTOS = {"fixture-a.jpeg": (97, 61), "fixture-b.jpeg": (64, 48)}
FIXTURE_OVERLAY = "fixture-a-overlay.png"
FIXTURE_COMMANDS = [
    ("fixture-a.jpeg", [op("levels")]),
    ("fixture-b.jpeg", [op("sharpen"), op("diagonal motion blur", kernel_dim=5)]),
    ("fixture-a.jpeg", [composite(FIXTURE_OVERLAY), manual([0.1, 0.05, 0.0], [0.9, 1.0, 0.8]),
                        op("1977"), op("brannan")]),
    ("fixture-b.jpeg", [op("gaussian blur", sigma=1.0), op("horizontal motion blur", kernel_dim=5),
                        op("vertical motion blur", kernel_dim=3), op("brightness", factor=1.1),
                        op("contrast", factor=1.2), op("saturate", factor=0.8),
                        op("sepia", factor=0.3), op("rotate-hue", factor=20.0),
                        blend("hard-light", "background", [0.3, 0.6, 0.9, 0.4]), op("maven"),
                        op("kelvin")]),
]


def fetch(work):
    wanted = [os.path.join(NATURE, p) for p, _ in PHOTOS.values()]
    return os.path.join(debian_package.unpack(PACKAGE, work, wanted), NATURE)


def cover(image, size):
    """Scaled to cover `size`, then cropped to it about the centre."""
    w, h = size
    scale = max(w / image.width, h / image.height)
    scaled = image.resize((max(w, round(image.width * scale)), max(h, round(image.height * scale))),
                          Image.LANCZOS)
    left = (scaled.width - w) // 2
    top = (scaled.height - h) // 2
    return scaled.crop((left, top, left + w, top + h))


def overlay(size, kind):
    """RGBA: a dark vignette whose alpha grows towards the corners, or a warm
    frame whose alpha fades from the border inwards; the middle clear."""
    w, h = size
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    rgba = np.zeros((h, w, 4), np.float64)
    if kind == "vignette":
        r = np.hypot((x - (w - 1) / 2) / (w / 2), (y - (h - 1) / 2) / (h / 2))
        rgba[..., :3] = (20, 12, 30)
        rgba[..., 3] = 255 * np.clip((r - 0.55) / 0.8, 0.0, 1.0) ** 1.5
    else:
        border = 0.12 * min(w, h)
        d = np.minimum(np.minimum(x, w - 1 - x), np.minimum(y, h - 1 - y))
        rgba[..., 0] = 200 + 40 * x / max(w - 1, 1)
        rgba[..., 1] = 150 + 30 * y / max(h - 1, 1)
        rgba[..., 2] = 90
        rgba[..., 3] = 255 * np.clip(1.0 - d / border, 0.0, 1.0)
    return Image.fromarray(np.rint(rgba).astype(np.uint8), "RGBA")


def commands_json(commands):
    return [{"filename": name, "operations": ops} for name, ops in commands]


def technique_pixels(commands, sizes):
    total = 0
    for name, ops in commands:
        techniques = sum(len(FILTERS[o["type"]]) for o in ops)
        assert techniques > 0, f"a command on {name} has no technique"
        total += techniques * sizes[name][0] * sizes[name][1]
    return total


def write_json(path, content):
    with open(path, "w") as out:
        json.dump(content, out, indent=1)
        out.write("\n")


def fixture(out):
    os.makedirs(out, exist_ok=True)
    rng = np.random.RandomState(405)
    (wa, ha), (wb, hb) = FIXTURE_PHOTOS.values()
    y, x = np.mgrid[0:ha, 0:wa].astype(np.float64)
    # Ramps and blocks kept inside 40..200 so that the level stretches move.
    ramp = np.stack([40 + 150 * x / (wa - 1), 50 + 140 * y / (ha - 1),
                     np.where((x // 8 + y // 8) % 2, 180.0, 60.0)], axis=2)
    Image.fromarray(np.rint(ramp).astype(np.uint8), "RGB").save(
        os.path.join(out, "fixture-a.jpeg"), "JPEG", quality=QUALITY)
    noise = rng.randint(0, 256, size=(hb // 4, wb // 4, 3)).astype(np.uint8)
    Image.fromarray(noise, "RGB").resize((wb, hb), Image.BILINEAR).save(
        os.path.join(out, "fixture-b.jpeg"), "JPEG", quality=QUALITY)
    overlay((wa, ha), "vignette").save(os.path.join(out, FIXTURE_OVERLAY))
    write_json(os.path.join(out, "filters.json"), FILTERS)
    write_json(os.path.join(out, "fixture-commands.json"), commands_json(FIXTURE_COMMANDS))


def full(work, out):
    folder = os.path.join(out, "gpu", "photo-filter")
    os.makedirs(folder, exist_ok=True)
    nature = fetch(work)
    sizes = {}
    for name, (source, size) in PHOTOS.items():
        with Image.open(os.path.join(nature, source)) as image:
            cover(image.convert("RGB"), size).save(os.path.join(folder, name), "JPEG",
                                                   quality=QUALITY)
        sizes[name] = size
    for name, (photo, kind) in OVERLAYS.items():
        overlay(sizes[photo], kind).save(os.path.join(folder, name), optimize=True)
    total = technique_pixels(COMMANDS, sizes)
    if total < MIN_PIXELS:
        sys.exit(f"the commands filter {total} pixels, under one unit of work ({MIN_PIXELS})")
    write_json(os.path.join(folder, "filters.json"), FILTERS)
    write_json(os.path.join(folder, "commands.json"), commands_json(COMMANDS))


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
    full(*args.paths)


if __name__ == "__main__":
    main()
