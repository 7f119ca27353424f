#!/usr/bin/python3
"""The face tracking network: RetinaFace with the MobileNet-0.25 backbone at
640 x 640 (float32), and its anchors.

usage: retinaface.py OUT.tflite [--narrow]

With --narrow every width is a quarter (the backbone 2 to 64 channels, the
pyramid 16; 13 times fewer multiply-adds): the tests' small network, with
the same layers, anchors, planted detector and landmarks.

Architecture as published: a MobileNetV1 x 0.25 backbone (a strided 3 x 3
convolution to 8 channels, then depthwise 3 x 3 and pointwise pairs up to
64, 128 and 256 channels at strides 8, 16 and 32), a feature pyramid of 64
channels (1 x 1 laterals, nearest upsampling, sums, 3 x 3 merges), an SSH
context module per level (3 x 3 to 32; 3 x 3 to 16, then 3 x 3 to 16 twice
more for the 5 x 5 and 7 x 7 branches; concatenated, rectified), and per
level 1 x 1 class (2 anchors x 2), box (x 4) and landmark (x 10) heads,
reshaped to one row per anchor and concatenated over the levels: outputs
boxes N x 4, scores N x 2 (softmax; column 1 is the face), landmarks
N x 10, N = 2 x (80^2 + 40^2 + 20^2) = 16800. Batch normalisation is folded
into the convolutions. The published LeakyReLU(0.1) layers are written
exactly in operators both back ends run: RELU(x) - RELU(-0.1 x) (RELU,
MUL by a one-element constant, RELU, SUB), which is x above 0 and the
float32 product 0.1 x below, bit for bit. The convolutions pad one pixel on
every side as published: SAME at stride 1, where it is the same padding,
and an explicit PAD before a VALID convolution at stride 2 (SAME would pad
only the bottom and right there). The SSH module ends in a plain ReLU, as
published.

The weights are seeded, with one planted channel (channel 0 of every
layer) that carries a detector of the faces gen_face_tracking.py draws:
the first convolution responds to the green nose marker, the depthwise
filters pass it on (box means at the fine strides, single taps below, one
of which moves the sampling point onto the stride-32 cell centre) and the
pointwise filters copy it, so at stride 32 the planted channel is close to
4 where a marker of radius 14 sits on the cell centre and 0 elsewhere. The
stride-32 class head turns it into logits of about +-8; the finer levels'
class heads say "no face" by their biases. The landmark heads' biases place
the five points at fixed offsets from the anchor centre (LANDMARKS); their
seeded weights are small enough to move a point by well under 0.05 pixel,
so every decoded coordinate keeps a margin from the integers it truncates
to. The box heads likewise give seeded offsets of 0.2 to 0.6 in size, each
moved by its small weights by far less.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tflite"))
from json_model import JsonModel  # noqa: E402

SIZE = 640
STEPS = (8, 16, 32)
MIN_SIZES = ((16, 32), (64, 128), (256, 512))
ANCHORS_PER_CELL = 2
# The level whose class head finds the faces, and its cell size.
FACE_LEVEL = 2
CELL = STEPS[FACE_LEVEL]
# Landmark offsets in pixels from the anchor centre: eyes, nose, mouth
# corners. Halves keep each decoded coordinate half a pixel from an integer.
LANDMARKS = ((-64.5, -40.5), (64.5, -40.5), (0.5, 0.5), (-56.5, 60.5), (56.5, 60.5))
# The nose marker's colour test: (green - (red + blue) / 2) in input units
# (pixel / 255 x 2 - 1 differences), gain and offset of the first layer.
MARKER_GAIN = 4.0
MARKER_OFFSET = -1.6

CONV_2D = 3
DEPTHWISE_CONV_2D = 4
ADD = 0
CONCATENATION = 2
MUL = 18
RELU = 19
RESHAPE = 22
SOFTMAX = 25
PAD = 34
SUB = 41
RESIZE_NEAREST_NEIGHBOR = 97
# The published rectifiers' slope below zero.
LEAKY_SLOPE = 0.1


def anchors():
    """Corner boxes (x1, y1, x2, y2 in units of the frame) in the heads'
    row order: level, row, column, anchor."""
    out = []
    for step, sizes in zip(STEPS, MIN_SIZES):
        cells = SIZE // step
        for row in range(cells):
            for column in range(cells):
                cx = (column + 0.5) * step / SIZE
                cy = (row + 0.5) * step / SIZE
                for size in sizes:
                    half = size / 2 / SIZE
                    out.append({"x1": cx - half, "y1": cy - half, "x2": cx + half, "y2": cy + half})
    return out


def face_anchor(column, row, box):
    """Index of anchor `box` of the stride-32 cell (column, row)."""
    first = sum((SIZE // s) ** 2 * ANCHORS_PER_CELL for s in STEPS[:FACE_LEVEL])
    return first + (row * (SIZE // CELL) + column) * ANCHORS_PER_CELL + box


class Builder:
    def __init__(self, seed):
        self.m = JsonModel()
        self.rng = np.random.default_rng(seed)
        self.parameters = 0
        self.macs = 0
        self._minus_slope = None

    def _weights(self, shape, fan_in, scale=1.0):
        return (self.rng.standard_normal(shape) * scale * np.sqrt(2.0 / fan_in)).astype(np.float32)

    def _bias(self, n):
        return (self.rng.standard_normal(n) * 0.02).astype(np.float32)

    def leaky(self, x, shape):
        """LeakyReLU(LEAKY_SLOPE) of `x`: RELU(x) - RELU(-slope x)."""
        if self._minus_slope is None:
            self._minus_slope = self.m.constant(np.array([-LEAKY_SLOPE], np.float32), "minus_slope")
        positive = self.m.tensor(shape)
        self.m.op(RELU, [x], [positive])
        scaled = self.m.tensor(shape)
        self.m.op(MUL, [x, self._minus_slope], [scaled], "MulOptions",
                  {"fused_activation_function": "NONE"})
        negative = self.m.tensor(shape)
        self.m.op(RELU, [scaled], [negative])
        out = self.m.tensor(shape)
        self.m.op(SUB, [positive, negative], [out], "SubOptions",
                  {"fused_activation_function": "NONE"})
        return out

    def padded(self, x, shape, k, stride):
        """(input, padding) of a k x k window: at stride 1 SAME is the
        published symmetric padding; at stride 2 the input is padded by
        k // 2 on every side and the window is VALID."""
        if stride == 1:
            return x, "SAME"
        _, h, w, c = shape
        p = k // 2
        out = self.m.tensor([1, h + 2 * p, w + 2 * p, c])
        self.m.op(PAD, [x, self.m.constant(np.array([[0, 0], [p, p], [p, p], [0, 0]], np.int32))],
                  [out], "PadOptions", {})
        return out, "VALID"

    def conv(self, x, shape, out_c, k, stride, activation, weights=None, bias=None, plant=None,
             scale=1.0):
        """k x k convolution; `plant` (k x k x in) is output channel 0's
        filter, reading only input channel 0 when it is 2-D. `activation`
        is "NONE" or "LEAKY"."""
        _, h, w, in_c = shape
        if weights is None:
            weights = self._weights((out_c, k, k, in_c), k * k * in_c, scale)
            if plant is not None:
                weights[0] = 0
                if plant.ndim == 2:
                    weights[0, :, :, 0] = plant
                else:
                    weights[0] = plant
        if bias is None:
            bias = self._bias(out_c)
            if plant is not None:
                bias[0] = 0
        oh, ow = -(-h // stride), -(-w // stride)
        out = self.m.tensor([1, oh, ow, out_c])
        source, padding = self.padded(x, shape, k, stride)
        self.m.op(CONV_2D, [source, self.m.constant(weights), self.m.constant(bias)], [out],
                  "Conv2DOptions", {"padding": padding, "stride_w": stride, "stride_h": stride,
                                    "fused_activation_function": "NONE"})
        self.parameters += weights.size + bias.size
        self.macs += oh * ow * weights.size
        if activation == "LEAKY":
            out = self.leaky(out, [1, oh, ow, out_c])
        return out, [1, oh, ow, out_c]

    def depthwise(self, x, shape, stride, plant):
        _, h, w, c = shape
        weights = self._weights((1, 3, 3, c), 9)
        weights[0, :, :, 0] = plant
        bias = self._bias(c)
        bias[0] = 0
        oh, ow = -(-h // stride), -(-w // stride)
        out = self.m.tensor([1, oh, ow, c])
        source, padding = self.padded(x, shape, 3, stride)
        self.m.op(DEPTHWISE_CONV_2D, [source, self.m.constant(weights), self.m.constant(bias)],
                  [out], "DepthwiseConv2DOptions",
                  {"padding": padding, "stride_w": stride, "stride_h": stride,
                   "depth_multiplier": 1, "fused_activation_function": "NONE"})
        self.parameters += weights.size + bias.size
        self.macs += oh * ow * weights.size
        return self.leaky(out, [1, oh, ow, c]), [1, oh, ow, c]

    def conv_dw(self, x, shape, out_c, stride, plant):
        """Depthwise 3 x 3 and pointwise 1 x 1, each rectified."""
        x, shape = self.depthwise(x, shape, stride, plant)
        return self.conv(x, shape, out_c, 1, 1, "LEAKY", plant=np.ones((1, 1), np.float32))

    def add(self, a, b, shape):
        out = self.m.tensor(shape)
        self.m.op(ADD, [a, b], [out], "AddOptions", {"fused_activation_function": "NONE"})
        return out

    def upsample(self, x, shape, to):
        out = self.m.tensor([1, to[1], to[2], shape[3]])
        self.m.op(RESIZE_NEAREST_NEIGHBOR, [x, self.m.constant(np.array(to[1:3], np.int32))],
                  [out], "ResizeNearestNeighborOptions",
                  {"align_corners": False, "half_pixel_centers": False})
        return out

    def ssh(self, x, shape):
        centre = np.zeros((3, 3), np.float32)
        centre[1, 1] = 1
        half, quarter = shape[3] // 2, shape[3] // 4
        c3, s3 = self.conv(x, shape, half, 3, 1, "NONE", plant=centre)
        c5a, s5a = self.conv(x, shape, quarter, 3, 1, "LEAKY")
        c5, _ = self.conv(c5a, s5a, quarter, 3, 1, "NONE")
        c7a, s7a = self.conv(c5a, s5a, quarter, 3, 1, "LEAKY")
        c7, _ = self.conv(c7a, s7a, quarter, 3, 1, "NONE")
        out_shape = s3[:3] + [shape[3]]
        joined = self.m.tensor(out_shape)
        self.m.op(CONCATENATION, [c3, c5, c7], [joined], "ConcatenationOptions",
                  {"axis": 3, "fused_activation_function": "NONE"})
        out = self.m.tensor(out_shape)
        self.m.op(RELU, [joined], [out])
        return out, out_shape

    def head(self, x, shape, columns, weights, bias):
        y, ys = self.conv(x, shape, ANCHORS_PER_CELL * columns, 1, 1, "NONE", weights=weights,
                          bias=bias)
        rows = ys[1] * ys[2] * ANCHORS_PER_CELL
        out = self.m.tensor([1, rows, columns])
        self.m.op(RESHAPE, [y, self.m.constant(np.array([1, rows, columns], np.int32))], [out],
                  "ReshapeOptions", {"new_shape": [1, rows, columns]})
        return out, rows


def build(path, seed=305, narrow=1):
    """Writes the model with every width divided by `narrow`; returns its
    parameter and multiply-add counts."""
    b = Builder(seed)
    width = lambda channels: channels // narrow
    m = b.m
    x = m.tensor([1, SIZE, SIZE, 3])
    box = np.full((3, 3), 1.0 / 9.0, np.float32)
    centre = np.zeros((3, 3), np.float32)
    centre[1, 1] = 1
    # The stride-2 filters, padded on every side, centre output i on input
    # 2i, so stride-32 output n sits on pixel 32 n; the bottom-right tap of
    # the last one samples 16 pixels down and right, on the cell centre.
    corner = np.zeros((3, 3), np.float32)
    corner[2, 2] = 1
    marker = np.zeros((3, 3, 3), np.float32)
    marker[:, :, 0] = -0.5 * MARKER_GAIN / 9
    marker[:, :, 1] = MARKER_GAIN / 9
    marker[:, :, 2] = -0.5 * MARKER_GAIN / 9
    weights = b._weights((width(8), 3, 3, 3), 27)
    weights[0] = marker
    bias = b._bias(width(8))
    bias[0] = MARKER_OFFSET

    # Backbone: (out channels, stride, planted depthwise filter).
    t, s = b.conv(x, [1, SIZE, SIZE, 3], width(8), 3, 2, "LEAKY", weights=weights, bias=bias)
    stages = []
    plan = [(16, 1, box), (32, 2, box), (32, 1, box), (64, 2, centre), (64, 1, centre), None,
            (128, 2, centre)] + [(128, 1, centre)] * 5 + [None, (256, 2, corner),
                                                          (256, 1, centre), None]
    for step in plan:
        if step is None:
            stages.append((t, s))
            continue
        t, s = b.conv_dw(t, s, width(step[0]), step[1], step[2])

    # Feature pyramid.
    one = np.ones((1, 1), np.float32)
    laterals = [b.conv(t, s, width(64), 1, 1, "LEAKY", plant=one) for t, s in stages]
    merged = [None, None, laterals[2]]
    for level in (1, 0):
        t, s = laterals[level]
        up = b.upsample(merged[level + 1][0], merged[level + 1][1], s)
        summed = b.add(t, up, s)
        merged[level] = b.conv(summed, s, width(64), 3, 1, "LEAKY", plant=centre)

    # Context modules and heads.
    features = [b.ssh(t, s) for t, s in merged]
    boxes, scores, points = [], [], []
    n = 0
    for level, (t, s) in enumerate(features):
        small = lambda rows: (b.rng.standard_normal((rows, 1, 1, s[3])) * 1e-3).astype(np.float32)
        # Box offsets kept away from 0, where float32 rounding alone would
        # make relative comparisons meaningless.
        box_w = small(8)
        box_b = (b.rng.uniform(0.2, 0.6, 8) * b.rng.choice([-1.0, 1.0], 8)).astype(np.float32)
        class_w = small(4)
        class_b = np.tile(np.array([4.0, -4.0], np.float32), ANCHORS_PER_CELL)
        if level == FACE_LEVEL:
            class_w[1::2, 0, 0, 0] = 4.0
        else:
            class_b = np.tile(np.array([5.0, -5.0], np.float32), ANCHORS_PER_CELL)
        landmark_w = small(20) * 1e-2
        landmark_b = np.array([d * 10.0 / size for size in MIN_SIZES[level]
                               for point in LANDMARKS for d in point], np.float32)
        for out, columns, w, bias in ((boxes, 4, box_w, box_b), (scores, 2, class_w, class_b),
                                      (points, 10, landmark_w, landmark_b)):
            out.append(b.head(t, s, columns, w, bias))
        n += boxes[-1][1]

    # The softmax follows its concatenation, so the terminal operators come
    # in the declared output order.
    outputs = []
    for heads, columns in ((boxes, 4), (scores, 2), (points, 10)):
        joined = m.tensor([1, n, columns])
        m.op(CONCATENATION, [h for h, _ in heads], [joined], "ConcatenationOptions",
             {"axis": 1, "fused_activation_function": "NONE"})
        if columns == 2:
            probabilities = m.tensor([1, n, 2])
            m.op(SOFTMAX, [joined], [probabilities], "SoftmaxOptions", {"beta": 1.0})
            joined = probabilities
        outputs.append(joined)
    m.write(path, inputs=[x], outputs=outputs)
    return b.parameters, b.macs


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] != "--narrow"):
        sys.stderr.write("usage: %s OUT.tflite [--narrow]\n" % argv[0])
        return 2
    parameters, macs = build(argv[1], narrow=4 if len(argv) == 3 else 1)
    print("retinaface: %d parameters, %d MACs, %d bytes"
          % (parameters, macs, os.path.getsize(argv[1])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
