#!/usr/bin/python3
"""Inputs of the object-detection workload.

Writes into OUT_DIR:
  <name>.png       16 procedural 300 x 300 RGB photographs
  anchors.json     1917 anchors [x1, y1, x2, y2] (six-layer SSD rule)
and into MODEL_DIR:
  model.json/.bin  the int8 detector's layers, for ssd_model_writer
  reference.bin    the int8 outputs of every photograph, boxes
                   [16, 1917, 4] then classes [16, 1917, 81]

The detector is a single-shot network over feature maps 19, 10, 5, 3, 2
and 1 (3 anchors per cell on the first, 6 on the others: 1917 rows). The
full model is the published MobileNetV1-SSD at width 1.0: a 3 x 3 stem of
32 channels, 13 depthwise-separable blocks up to 1024 channels, four extra
pairs (1 x 1 squeeze, strided 3 x 3) and 1 x 1 box and class heads on the
six maps. The class logits pass through the logistic function in float
(dequantised, then quantised again at 1/255 from -128, the scale the
workloads read: the engine's LOGISTIC takes float only, and the format's
int8 one would fix 1/256). --width
scales the full layout's channels (at least 8 each); --tiny has one
strided convolution per map and the same heads. Weights are seeded and
quantised per output channel; every activation scale is calibrated on the
16 photographs while the network is run in int8 layer by layer, so the
reference here is what the quantised model computes up to the engine's
rounding of the requantisation (a step here and there, which the logistic
can widen to four score steps where a logit is near 0).

Three feature channels carry the mean redness, greenness and blueness of
their receptive field through every layer; the class head of the first
anchor of the 19 x 19 map maps them to "person", "dog" and "chair" with a
score of at least 0.96 where the colour is strong and clean. The
photographs with a large saturated patch of one of these colours give
those detections; the others are muted and give none.

Needs Debian's numpy and PIL (run with /usr/bin/python3).
"""
import argparse
import json
import os
import sys

import numpy as np
from PIL import Image

# Shared with ObjectDetectionWorkload::photograph_names.
NAMES = ["harbour", "meadow", "market", "orchard", "kitchen", "station", "garden", "street",
         "workshop", "library", "bakery", "quarry", "beach", "stadium", "canal", "overcast"]
# Saturated patches: name -> list of (colour index 0 red / 1 green / 2 blue, x, y, size).
PATCHES = {
    "market": [(0, 60, 70, 160)],
    "garden": [(1, 120, 100, 170)],
    "beach": [(2, 20, 110, 160)],
    "stadium": [(0, 10, 10, 150), (2, 150, 150, 150)],
}
# The class each colour channel plants (index into labels.json).
PLANTED_CLASSES = [1, 17, 57]  # person, dog, chair
SIZE = 300
MAPS = [(19, 3), (10, 6), (5, 6), (3, 6), (2, 6), (1, 6)]
CLASSES = 81
# Output quantisation that the workload's fixed dequantisation assumes:
# boxes q / 3.32 + 4.38, scores (q + 128) / 255.
BOX_SCALE, BOX_ZERO = 1 / 3.32, -15
SCORE_SCALE, SCORE_ZERO = 1 / 255, -128
# The class logits of every map share one quantisation, so their
# concatenation is a copy; +-8 holds every logit the heads make.
LOGIT_SCALE, LOGIT_ZERO = 1 / 16, 0
# Logit of a planted class: PLANT_GAIN (f - PLANT_KNEE) for colour feature f
# (0 to 6). A score byte of 117, the first the workloads keep, needs a
# logistic of 244.5 / 255, a logit of 3.148, that is f >= 4.92; a clean
# patch gives about 5.7, the muted photographs below 2.
PLANT_GAIN, PLANT_KNEE = 2.5, 4.92 - 3.148 / 2.5
# Every other class: a logistic near 0.02, far below the threshold.
CLASS_BIAS = -4.0


# ---------------------------------------------------------------- photos

def photograph(index, name):
    rng = np.random.Generator(np.random.PCG64(1000 + index))
    y, x = np.mgrid[0:SIZE, 0:SIZE].astype(np.float64) / SIZE
    base = rng.uniform(70, 170, 3)
    tilt = rng.uniform(-40, 40, (3, 2))
    img = np.empty((SIZE, SIZE, 3))
    for c in range(3):
        img[..., c] = base[c] + tilt[c, 0] * x + tilt[c, 1] * y
    if name != "overcast":
        # Muted shapes and texture: no clean saturated colour anywhere.
        for _ in range(6):
            cx, cy, r = rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0.05, 0.25)
            shade = rng.uniform(60, 190) + rng.uniform(-20, 20, 3)
            mask = (x - cx) ** 2 + (y - cy) ** 2 < r * r
            img[mask] = 0.5 * img[mask] + 0.5 * shade
        img += rng.normal(0, 8, img.shape)
    for colour, px, py, size in PATCHES.get(name, []):
        patch = np.full(3, 5.0)
        patch[colour] = 250.0
        img[py:py + size, px:px + size] = patch
    return np.clip(np.round(img), 0, 255).astype(np.uint8)


# ---------------------------------------------------------------- anchors

def anchors():
    scales = [0.2 + (0.95 - 0.2) * k / (len(MAPS) - 1) for k in range(len(MAPS))] + [1.0]
    rows = []
    for k, (size, count) in enumerate(MAPS):
        if k == 0:
            shapes = [(0.1, 1.0), (scales[0], 2.0), (scales[0], 0.5)]
        else:
            shapes = [(scales[k], 1.0), (scales[k], 2.0), (scales[k], 0.5), (scales[k], 3.0),
                      (scales[k], 1 / 3), (np.sqrt(scales[k] * scales[k + 1]), 1.0)]
        assert len(shapes) == count
        for y in range(size):
            for x in range(size):
                cx, cy = (x + 0.5) / size, (y + 0.5) / size
                for s, ratio in shapes:
                    w, h = s * np.sqrt(ratio), s / np.sqrt(ratio)
                    rows.append([round(float(v), 6) for v in
                                 (cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2)])
    assert len(rows) == 1917
    return rows


# ---------------------------------------------------------------- int8 network

def same_pads(size, kernel, stride):
    out = -(-size // stride)
    total = max((out - 1) * stride + kernel - size, 0)
    return out, total // 2, total - total // 2


def pad_input(q, zero, kernel, stride):
    n, h, w, c = q.shape
    oh, top, bottom = same_pads(h, kernel, stride)
    ow, left, right = same_pads(w, kernel, stride)
    padded = np.full((n, h + top + bottom, w + left + right, c), zero, dtype=np.float64)
    padded[:, top:top + h, left:left + w] = q
    return padded, oh, ow


def conv_acc(q, zero, weights, stride):
    """Integer accumulators of a SAME convolution: weights [OC, k, k, IC]."""
    oc, k, _, ic = weights.shape
    padded, oh, ow = pad_input(q, zero, k, stride)
    padded -= zero
    acc = np.zeros(q.shape[:1] + (oh, ow, oc))
    wmat = weights.astype(np.float64)
    for dy in range(k):
        for dx in range(k):
            window = padded[:, dy:dy + stride * (oh - 1) + 1:stride,
                            dx:dx + stride * (ow - 1) + 1:stride]
            acc += window @ wmat[:, dy, dx, :].T
    return acc


def depthwise_acc(q, zero, weights, stride):
    """weights [1, k, k, C]."""
    _, k, _, c = weights.shape
    padded, oh, ow = pad_input(q, zero, k, stride)
    padded -= zero
    acc = np.zeros(q.shape[:1] + (oh, ow, c))
    for dy in range(k):
        for dx in range(k):
            window = padded[:, dy:dy + stride * (oh - 1) + 1:stride,
                            dx:dx + stride * (ow - 1) + 1:stride]
            acc += window * weights[0, dy, dx, :].astype(np.float64)
    return acc


class Builder:
    """Quantises and runs the network layer by layer over the photographs."""

    def __init__(self, photos, seed):
        self.rng = np.random.Generator(np.random.PCG64(seed))
        self.blob = bytearray()
        self.layers = []
        self.tensors = {}
        self.count = 0
        # Input: pixel - 128 at scale 1/128.
        self.add_tensor("input", photos.astype(np.float64) - 128, 1 / 128, 0)

    def add_tensor(self, name, q, scale, zero):
        self.tensors[name] = (q, scale, zero)

    def store(self, array, dtype):
        data = np.ascontiguousarray(array, dtype=dtype).tobytes()
        offset = len(self.blob)
        self.blob += data
        self.blob += bytes((-len(self.blob)) % 16)
        return offset

    def layer(self, kind, source, weights, bias, stride, relu6, out_quant=None):
        """weights and bias real-valued; weights quantised per output channel."""
        q, s_in, z_in = self.tensors[source]
        if kind == "dw":
            w_scale = np.maximum(np.abs(weights).reshape(-1, weights.shape[-1]).max(0), 1e-8) / 127
            wq = np.clip(np.round(weights / w_scale), -127, 127)
            acc = depthwise_acc(q, z_in, wq, stride)
        else:
            w_scale = np.maximum(np.abs(weights).reshape(weights.shape[0], -1).max(1), 1e-8) / 127
            wq = np.clip(np.round(weights / w_scale[:, None, None, None]), -127, 127)
            acc = conv_acc(q, z_in, wq, stride)
        bias_scale = s_in * w_scale
        bq = np.round(bias / bias_scale)
        real = (acc + bq) * bias_scale
        if out_quant is None:
            top = min(max(float(real.max()), 1e-3), 6.0) if relu6 else max(float(np.abs(real).max()), 1e-3)
            out_quant = (top / 255, -128) if relu6 else (top / 127, 0)
        s_out, z_out = out_quant
        out = np.clip(np.round((acc + bq) * (bias_scale / s_out)) + z_out, -128, 127)
        if relu6:
            out = np.clip(out, z_out, min(z_out + np.round(6 / s_out), 127))
        self.count += 1
        name = "t%d" % self.count
        self.add_tensor(name, out, s_out, z_out)
        self.layers.append({
            "op": "depthwise" if kind == "dw" else "conv", "input": source, "output": name,
            "stride": stride, "relu6": relu6,
            "weights": {"shape": list(wq.shape), "offset": self.store(wq, np.int8)},
            "weight_scale": [float(v) for v in w_scale],
            "bias": {"offset": self.store(bq, np.int32)},
            "output_scale": float(s_out), "output_zero": int(z_out)})
        return name

    def channels(self, name):
        return self.tensors[name][0].shape[-1]

    # Layers that pass the three colour channels through unchanged (pw) or
    # averaged (dw, 3 x 3 full convolution); the other channels are seeded.
    def pointwise(self, source, out_channels):
        ic = self.channels(source)
        w = self.rng.normal(0, np.sqrt(2 / ic), (out_channels, 1, 1, ic))
        w[:3] = 0
        w[:, :, :, :3] = 0
        for c in range(3):
            w[c, 0, 0, c] = 1
        b = self.rng.normal(0, 0.1, out_channels)
        b[:3] = 0
        return self.layer("conv", source, w, b, 1, True)

    def depthwise(self, source, stride):
        c = self.channels(source)
        w = self.rng.normal(0, np.sqrt(2 / 9), (1, 3, 3, c))
        w[..., :3] = 1 / 9
        b = self.rng.normal(0, 0.1, c)
        b[:3] = 0
        return self.layer("dw", source, w, b, stride, True)

    def full(self, source, out_channels, stride, kernel=3):
        ic = self.channels(source)
        w = self.rng.normal(0, np.sqrt(2 / (ic * kernel * kernel)), (out_channels, kernel, kernel, ic))
        w[:3] = 0
        w[:, :, :, :3] = 0
        for c in range(3):
            w[c, :, :, c] = 1 / (kernel * kernel)
        b = self.rng.normal(0, 0.1, out_channels)
        b[:3] = 0
        return self.layer("conv", source, w, b, stride, True)

    def stem(self, out_channels, kernel, stride):
        """Colour channels: relu6(3 (c - mean of the other two)), averaged."""
        w = self.rng.normal(0, np.sqrt(2 / (3 * kernel * kernel)), (out_channels, kernel, kernel, 3))
        for c in range(3):
            colour = np.full(3, -1.5)
            colour[c] = 3.0
            w[c] = colour / (kernel * kernel)
        b = self.rng.normal(0, 0.1, out_channels)
        b[:3] = 0
        return self.layer("conv", "input", w, b, stride, True)

    def heads(self, source, anchors_per_cell, planted):
        ic = self.channels(source)
        size = self.tensors[source][0].shape[1]
        wb = self.rng.normal(0, 0.3 / np.sqrt(ic) / 6, (anchors_per_cell * 4, 1, 1, ic))
        box = self.layer("conv", source, wb, np.zeros(anchors_per_cell * 4), 1, False,
                         (BOX_SCALE, BOX_ZERO))
        wc = self.rng.normal(0, 0.3 / np.sqrt(ic) / 6, (anchors_per_cell * CLASSES, 1, 1, ic))
        bc = np.full(anchors_per_cell * CLASSES, CLASS_BIAS)
        if planted:
            for c, cls in enumerate(PLANTED_CLASSES):
                wc[cls, 0, 0, :] = 0
                wc[cls, 0, 0, c] = PLANT_GAIN
                bc[cls] = -PLANT_GAIN * PLANT_KNEE
        cls = self.layer("conv", source, wc, bc, 1, False, (LOGIT_SCALE, LOGIT_ZERO))
        rows = size * size * anchors_per_cell
        outputs = []
        for name, width in ((box, 4), (cls, CLASSES)):
            q, s, z = self.tensors[name]
            self.count += 1
            out = "t%d" % self.count
            self.add_tensor(out, q.reshape(q.shape[0], rows, width), s, z)
            self.layers.append({"op": "reshape", "input": name, "output": out,
                                "shape": [1, rows, width]})
            outputs.append(out)
        return outputs

    def logistic(self, source, name):
        """The class head's activation in float, as the engine and the format's
        runtime compute it (float32 throughout, rounding ties away from zero),
        quantised to the scores' fixed scale."""
        q, s, z = self.tensors[source]
        real = (q.astype(np.float32) - np.float32(z)) * np.float32(s)
        score = np.tanh(real * np.float32(0.5)) * np.float32(0.5) + np.float32(0.5)
        scaled = score.astype(np.float32) / np.float32(SCORE_SCALE)
        out = np.clip(np.sign(scaled) * np.floor(np.abs(scaled) + 0.5) + SCORE_ZERO, -128, 127)
        self.add_tensor(name, out.astype(np.float64), SCORE_SCALE, SCORE_ZERO)
        self.layers.append({"op": "logistic", "input": source, "output": name,
                            "output_scale": SCORE_SCALE, "output_zero": SCORE_ZERO})
        return name

    def concat(self, sources, name):
        q = np.concatenate([self.tensors[s][0] for s in sources], axis=1)
        _, s, z = self.tensors[sources[0]]
        self.add_tensor(name, q, s, z)
        self.layers.append({"op": "concat", "inputs": sources, "output": name, "axis": 1})
        return name


def build(photos, tiny, width=1.0):
    b = Builder(photos, 7 if tiny else 11)

    def ch(channels):
        # The colour channels need three; eight keep the seeded ones a crowd.
        return max(8, int(round(channels * width)))

    features = []
    if tiny:
        x = b.stem(8, 16, 16)  # 300 -> 19
        features.append(x)
        for _ in range(5):
            x = b.full(x, 8, 2)  # 10, 5, 3, 2, 1
            features.append(x)
    else:
        x = b.stem(ch(32), 3, 2)  # 150
        blocks = [(64, 1), (128, 2), (128, 1), (256, 2), (256, 1), (512, 2), (512, 1), (512, 1),
                  (512, 1), (512, 1), (512, 1), (1024, 2), (1024, 1)]
        for i, (channels, stride) in enumerate(blocks):
            x = b.depthwise(x, stride)
            x = b.pointwise(x, ch(channels))
            if i == 10:
                features.append(x)  # 19 x 19
        features.append(x)  # 10 x 10
        for squeeze, channels in ((256, 512), (128, 256), (128, 256), (64, 128)):
            x = b.pointwise(x, ch(squeeze))
            x = b.full(x, ch(channels), 2)
            features.append(x)  # 5, 3, 2, 1
    boxes, classes = [], []
    for k, (feature, (size, count)) in enumerate(zip(features, MAPS)):
        assert b.tensors[feature][0].shape[1] == size, (k, b.tensors[feature][0].shape)
        box, cls = b.heads(feature, count, k == 0)
        boxes.append(box)
        classes.append(cls)
    b.concat(boxes, "boxes")
    b.concat(classes, "logits")
    b.logistic("logits", "classes")
    model = {"input": {"name": "input", "shape": [1, SIZE, SIZE, 3], "scale": 1 / 128, "zero": 0},
             "layers": b.layers, "outputs": ["boxes", "classes"]}
    return model, bytes(b.blob), b.tensors["boxes"][0], b.tensors["classes"][0]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("model_dir")
    parser.add_argument("--tiny", action="store_true")
    parser.add_argument("--width", type=float, default=1.0,
                        help="width multiplier of the full layout's channels")
    args = parser.parse_args(argv)
    os.makedirs(args.out_dir, exist_ok=True)
    os.makedirs(args.model_dir, exist_ok=True)
    photos = []
    for i, name in enumerate(NAMES):
        pixels = photograph(i, name)
        Image.fromarray(pixels, "RGB").save(os.path.join(args.out_dir, name + ".png"))
        photos.append(pixels)
    with open(os.path.join(args.out_dir, "anchors.json"), "w") as f:
        json.dump(anchors(), f)
    model, blob, boxes, classes = build(np.stack(photos), args.tiny, args.width)
    with open(os.path.join(args.model_dir, "model.json"), "w") as f:
        json.dump(model, f)
    with open(os.path.join(args.model_dir, "model.bin"), "wb") as f:
        f.write(blob)
    with open(os.path.join(args.model_dir, "reference.bin"), "wb") as f:
        f.write(boxes.astype(np.int8).tobytes())
        f.write(classes.astype(np.int8).tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
