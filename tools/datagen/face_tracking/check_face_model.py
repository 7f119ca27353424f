#!/usr/bin/env python3
"""Checks the face tracking network against its test frames with the numpy
forward pass (an oracle independent of the inference engine), and leaves a
sample for the tests to run on the engine's back ends.

usage: check_face_model.py MODEL FRAMES [SAMPLE_DIR]

For every frame of FRAMES/expected.json: fits it to 640 x 640 as the
workload does (bilinear stretch, or an area mean of the centre crop when a
side is more than twice 640; PIL's filters stand in for the engine's, which
the faces' margins allow), runs the network, and fails unless the anchors
whose face score passes 0.85 are exactly the expected ones, every face
score lies below 0.01 or above 0.99, and every decoded landmark coordinate
of an accepted anchor (in pixels, as the reference decodes it) lies at least
a quarter pixel from an integer (unless clamped to the border), so truncation agrees on every back end. With SAMPLE_DIR, writes
SAMPLE_DIR/sample-input.f32 (the last frame's network input) and
SAMPLE_DIR/sample-output-<k>.f32 (its three outputs), raw little-endian
float32.
"""
import json
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tflite"))
import numpy_forward as nf  # noqa: E402

SIZE = 640
THRESHOLD = np.float32(0.85)


def fit(image):
    width, height = image.size
    if width / SIZE > 2 or height / SIZE > 2:
        if height / width < 1.0:
            s = height / SIZE
            ox = int(width // 2 - (SIZE // 2) * s)
            box = (ox, 0, ox + SIZE * s, height)
        else:
            s = width / SIZE
            oy = int(height // 2 - (SIZE // 2) * s)
            box = (0, oy, width, oy + SIZE * s)
        return image.resize((SIZE, SIZE), Image.BOX, box=box)
    return image.resize((SIZE, SIZE), Image.BILINEAR)


def main(argv):
    model, fixtures = argv[1], argv[2]
    with open(os.path.join(fixtures, "expected.json")) as f:
        expected = json.load(f)
    dump = nf.load_model(model)
    with open(os.path.join(fixtures, "anchors.json")) as f:
        boxes = np.array([[a["x1"], a["y1"], a["x2"], a["y2"]] for a in json.load(f)], np.float32)
    sample = None
    for name, want in expected.items():
        with Image.open(os.path.join(fixtures, name)) as image:
            rgb = np.asarray(fit(image.convert("RGB")), dtype=np.float32)
        sample = (rgb / np.float32(255) * np.float32(2) - np.float32(1))[None].astype(np.float32)
        outputs = nf.evaluate_json(dump, [sample])
        faces = outputs[1].reshape(-1, 2)[:, 1]
        accepted = sorted(int(a) for a in np.nonzero(faces > THRESHOLD)[0])
        if accepted != want["anchors"]:
            raise SystemExit("%s: anchors %s, expected %s" % (name, accepted, want["anchors"]))
        near = faces[(faces >= 0.01) & (faces <= 0.99)]
        if near.size:
            raise SystemExit("%s: %d face scores between 0.01 and 0.99" % (name, near.size))
        for a in accepted:
            x1, y1, x2, y2 = boxes[a]
            centre = np.array([(x1 + x2) * 0.5, (y1 + y2) * 0.5], np.float32)
            scale = np.array([(x2 - x1) * 0.1, (y2 - y1) * 0.1], np.float32)
            points = outputs[2].reshape(-1, 5, 2)[a] * scale + centre
            pixels = np.clip(points, 0.0, 1.0) * SIZE
            # A clamped coordinate is exact.
            inside = (pixels > 0) & (pixels < SIZE)
            off = np.abs(pixels - np.floor(pixels) - 0.5)[inside]
            if off.size and off.max() > 0.25:
                raise SystemExit("%s: anchor %d decodes within %.3f pixel of an integer"
                                 % (name, a, 0.5 - off.max()))
    if len(argv) > 3:
        sample.astype("<f4").tofile(os.path.join(argv[3], "sample-input.f32"))
        for k, output in enumerate(outputs):
            output.astype("<f4").tofile(os.path.join(argv[3], "sample-output-%d.f32" % k))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
