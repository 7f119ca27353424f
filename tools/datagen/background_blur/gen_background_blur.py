#!/usr/bin/python3
"""Background blur inputs: the segmentation network and the photographs.

Every photograph is a warm-coloured subject (a head and shoulders
silhouette) over a cool textured background, drawn from a fixed seed. The
network is DeepLabV3 over MobileNetV2 (float32, 21 class logits) with
seeded weights in which the warmth (red minus blue) of the neighbourhood is
planted: the person class's logit grows with it, class 0's (the
background) with its negative.

usage: gen_background_blur.py OUT_DIR             catalogue set:
         gpu/background-blur/bb-001.jpeg .. bb-010.jpeg and
         gpu/background-blur/deeplabv3_mobilenetv2_landscape_f32.tflite
       gen_background_blur.py OUT_DIR --fixture   test set:
         photo-a.jpeg (320 x 180), photo-b.jpeg (180 x 320), their true
         subject masks mask-a.png, mask-b.png (255 = subject),
         bright.png (300 x 200 white with a black block),
         segmentation.tflite (the same design at width 0.35 with two
         classes), one-class.tflite,
         tie.tflite (two equal scores everywhere), bad-rank.tflite,
         bad-channels.tflite, bad-size.tflite, and segmentation-input.f32 /
         segmentation-output.f32 (a seeded input and the numpy forward pass
         of the net on it).
"""
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tflite"))
import numpy_forward as nf  # noqa: E402
from json_model import JsonModel  # noqa: E402

CATALOGUE_SIZES = [(1280, 720)] * 6 + [(720, 1280)] * 2 + [(1024, 768)] * 2
MODEL_NAME = "deeplabv3_mobilenetv2_landscape_f32.tflite"
# Sizes of 16k + 1, so that the output stride's cells sit on the corners
# that the final resize (align_corners) puts them on.
TENSOR_HEIGHT, TENSOR_WIDTH = 145, 257
# Warmth (R - B on the -1..1 scale) above which a neighbourhood is subject.
THRESHOLD = 0.18
GAIN = 10.0
# The tests' net: the same design, narrower, with two classes.
FIXTURE_NET = {"alpha": 0.35, "head": 32, "classes": 2}


def conv_options(stride, activation, padding="SAME"):
    return {"padding": padding, "stride_w": stride, "stride_h": stride,
            "fused_activation_function": activation}


# MobileNetV2's inverted residual blocks: (expansion, channels, repeats,
# stride). From output stride 8 on, strides become dilations (rates 2, then
# 4), as the segmentation head needs.
BLOCKS = [(1, 16, 1, 1), (6, 24, 2, 2), (6, 32, 3, 2), (6, 64, 4, 2), (6, 96, 3, 1),
          (6, 160, 3, 2), (6, 320, 1, 1)]
OUTPUT_STRIDE = 8
PERSON = 15
# Where the planted channels average their 3 x 3 window: a blur of about
# one output cell, so that the final resize places the edge between cells.
AVERAGE_AT = (4,)


def divisible(channels, alpha):
    """The backbone's width rule: a multiple of 8, never below 90 %."""
    value = channels * alpha
    rounded = max(8, int(value + 4) // 8 * 8)
    return rounded + 8 if rounded < 0.9 * value else rounded


def deeplab_net(rng, height=TENSOR_HEIGHT, width=TENSOR_WIDTH, alpha=1.0, head=256, classes=21):
    """DeepLabV3 over a MobileNetV2 backbone with seeded weights; returns
    (model, input, output, statistics). Two channels of every layer carry
    the neighbourhood's warmth and its negative (zero weights keep the
    seeded channels out of them); the head turns their difference minus
    THRESHOLD into the subject's logit, its negative into class 0's."""
    m = JsonModel()
    stats = {"parameters": 0, "macs": 0}

    def constant(array):
        stats["parameters"] += array.size
        return m.constant(array.astype(np.float32))

    def conv(x, shape, weights, bias, stride=1, activation="RELU6", depthwise=False,
             dilation=1):
        h, w, c = shape
        k = weights.shape[1]
        oh, ow = -(-h // stride), -(-w // stride)
        out_c = weights.shape[3] if depthwise else weights.shape[0]
        stats["macs"] += oh * ow * out_c * k * k * (1 if depthwise else c)
        y = m.tensor([1, oh, ow, out_c])
        options = conv_options(stride, activation)
        if dilation != 1:
            options["dilation_w_factor"] = options["dilation_h_factor"] = dilation
        if depthwise:
            options["depth_multiplier"] = 1
        m.op(4 if depthwise else 3, [x, constant(weights), constant(bias)], [y],
             "DepthwiseConv2DOptions" if depthwise else "Conv2DOptions", options)
        return y, (oh, ow, out_c)

    def seeded(out_c, k, in_c, gain=2.0):
        return rng.normal(0, np.sqrt(gain / (k * k * in_c)), (out_c, k, k, in_c))

    def pointwise(out_c, in_c, carry, gain=2.0):
        # Planted outputs 0 and 1 copy inputs 0 and 1 (or stay zero).
        w = seeded(out_c, 1, in_c, gain)
        w[0:2] = 0
        if carry:
            w[0, 0, 0, 0] = w[1, 0, 0, 1] = 1
        b = rng.normal(0, 0.05, out_c)
        b[0:2] = 0
        return w, b

    def depthwise_weights(c, average):
        w = rng.normal(0, np.sqrt(2.0 / 9), (1, 3, 3, c))
        w[..., 0:2] = 0
        if average:
            w[0, :, :, 0:2] = 1 / 9
        else:
            w[0, 1, 1, 0:2] = 1
        return w, np.concatenate([[0, 0], rng.normal(0, 0.05, c - 2)])

    x = m.tensor([1, height, width, 3], name="image")
    first = divisible(32, alpha)
    w0 = seeded(first, 3, 3)
    w0[0:2] = 0
    w0[0, :, :, 0], w0[0, :, :, 2] = 1 / 9, -1 / 9
    w0[1, :, :, 0], w0[1, :, :, 2] = -1 / 9, 1 / 9
    b0 = rng.normal(0, 0.05, first)
    b0[0:2] = 0
    t, shape = conv(x, (height, width, 3), w0, b0, stride=2)
    current, rate = 2, 1
    for expansion, channels, repeats, stride in BLOCKS:
        out_c = divisible(channels, alpha)
        for r in range(repeats):
            s = stride if r == 0 else 1
            reads_at = current
            layer_rate = 1
            if current == OUTPUT_STRIDE and s > 1:
                layer_rate, rate, s = rate, rate * s, 1
            elif s > 1:
                current *= s
            else:
                layer_rate = rate
            in_c = shape[2]
            h = t
            if expansion != 1:
                w, b = pointwise(in_c * expansion, in_c, True)
                h, hs = conv(h, shape, w, b)
            else:
                hs = shape
            w, b = depthwise_weights(hs[2], reads_at in AVERAGE_AT)
            h, hs = conv(h, hs, w, b, stride=s, depthwise=True, dilation=layer_rate)
            residual = s == 1 and in_c == out_c
            w, b = pointwise(out_c, hs[2], not residual, gain=1.0)
            h, hs = conv(h, hs, w, b, activation="NONE")
            if residual:
                y = m.tensor([1] + list(hs))
                m.op(0, [t, h], [y], "AddOptions", {})
                h = y
            t, shape = h, hs
    fh, fw, fc = shape
    # ASPP: a 1x1 branch and the image-pooling branch, concatenated.
    w, b = pointwise(head, fc, False)
    w[0, 0, 0, 0], w[0, 0, 0, 1], b[0] = 1, -1, -THRESHOLD
    w[1, 0, 0, 0], w[1, 0, 0, 1], b[1] = -1, 1, THRESHOLD
    branch, _ = conv(t, shape, w, b, activation="RELU")
    pooled = m.tensor([1, 1, 1, fc])
    m.op(40, [t, m.constant(np.array([1, 2], np.int32))], [pooled], "ReducerOptions",
         {"keep_dims": True})
    w, b = pointwise(head, fc, False)
    w *= 0.1
    image, _ = conv(pooled, (1, 1, fc), w, b, activation="RELU")
    spread = m.tensor([1, fh, fw, head])
    m.op(23, [image, m.constant(np.array([fh, fw], np.int32))], [spread],
         "ResizeBilinearOptions", {"align_corners": True, "half_pixel_centers": False})
    joined = m.tensor([1, fh, fw, 2 * head])
    m.op(2, [spread, branch], [joined], "ConcatenationOptions",
         {"axis": 3, "fused_activation_function": "NONE"})
    w, b = pointwise(2 * head, 2 * head, False, gain=1.0)
    w = w[:head]
    b = b[:head]
    w[0, 0, 0, head], w[1, 0, 0, head + 1] = 1, 1
    projected, _ = conv(joined, (fh, fw, 2 * head), w, b, activation="RELU")
    # Class logits: the seeded weights stay far below the planted gain, and
    # classes other than the subject's start well behind.
    subject = PERSON if classes > PERSON else classes - 1
    w = rng.normal(0, 0.002, (classes, 1, 1, head))
    b = np.full(classes, -4.0 * GAIN * THRESHOLD)
    w[:, 0, 0, 0:2] = 0
    w[0, 0, 0, 0], w[0, 0, 0, 1], b[0] = -GAIN, GAIN, 0
    w[subject, 0, 0, 0], w[subject, 0, 0, 1], b[subject] = GAIN, -GAIN, 0
    logits, _ = conv(projected, (fh, fw, head), w, b, activation="NONE")
    y = m.tensor([1, height, width, classes], name="logits")
    m.op(23, [logits, m.constant(np.array([height, width], np.int32))], [y],
         "ResizeBilinearOptions", {"align_corners": True, "half_pixel_centers": False})
    stats["macs"] += height * width * classes * 4
    return m, x, y, stats


def small_net(path, input_shape, classes, resize_to=None, reshape_to=None, zero=False, seed=5):
    """A one-convolution net for the constructor checks and the mask edge
    cases: 1x1 convolution to `classes` channels, optionally resized, then
    softmax (for two or more classes), optionally reshaped."""
    rng = np.random.default_rng(seed)
    m = JsonModel()
    x = m.tensor(input_shape, name="image")
    n, h, w, c = input_shape
    weights = np.zeros((classes, 1, 1, c), np.float32) if zero else \
        rng.normal(0, 1, (classes, 1, 1, c)).astype(np.float32)
    t = m.tensor([n, h, w, classes])
    m.op(3, [x, m.constant(weights), m.constant(np.zeros(classes, np.float32))], [t],
         "Conv2DOptions", conv_options(1, "NONE"))
    if resize_to:
        r = m.tensor([n, resize_to[0], resize_to[1], classes])
        m.op(23, [t, m.constant(np.array(resize_to, np.int32))], [r], "ResizeBilinearOptions",
             {"align_corners": False, "half_pixel_centers": False})
        t = r
    if classes > 1:
        s = m.tensor(m.tensors[t]["shape"])
        m.op(25, [t], [s], "SoftmaxOptions", {"beta": 1.0})
        t = s
    if reshape_to:
        r = m.tensor(reshape_to)
        m.op(22, [t, m.constant(np.array(reshape_to, np.int32))], [r], "ReshapeOptions",
             {"new_shape": list(reshape_to)})
        t = r
    m.write(path, [x], [t])


def texture(rng, h, w, scale):
    """Smooth seeded noise in 0..1: a sum of a few random sinusoids."""
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    field = np.zeros((h, w))
    for _ in range(6):
        fx, fy = rng.uniform(0.5, 4.0, 2) / scale
        phase = rng.uniform(0, 2 * np.pi)
        field += np.sin(2 * np.pi * (fx * xx + fy * yy) + phase)
    field = (field - field.min()) / max(field.max() - field.min(), 1e-9)
    return field


def photograph(rng, width, height):
    """(RGB uint8 array, subject mask) of one photograph."""
    s = min(width, height)
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float64)
    cx = rng.uniform(0.38, 0.62) * width
    head_y = rng.uniform(0.32, 0.40) * height
    head_r = rng.uniform(0.13, 0.16) * s
    body_a = rng.uniform(0.30, 0.36) * s
    body_b = 0.55 * height
    subject = ((xx - cx) ** 2 + (yy - head_y) ** 2 <= head_r ** 2) | \
        (((xx - cx) / body_a) ** 2 + ((yy - height) / body_b) ** 2 <= 1.0)
    # Cool background: blues and teals with texture and grain.
    t1, t2 = texture(rng, height, width, s / 3), texture(rng, height, width, s / 10)
    grain = rng.normal(0, 6, (height, width))
    background = np.stack([25 + 60 * t2 + grain,
                           70 + 90 * t1 + grain,
                           150 + 80 * t1 * (0.5 + 0.5 * t2) + grain], axis=-1)
    # Warm subject: oranges and reds.
    t3 = texture(rng, height, width, s / 6)
    warm = np.stack([200 + 45 * t3, 90 + 60 * t3, 30 + 40 * (1 - t3)], axis=-1)
    warm += rng.normal(0, 5, (height, width, 1))
    rgb = np.where(subject[..., None], warm, background)
    return np.clip(np.rint(rgb), 0, 255).astype(np.uint8), subject


def network_input(rgb):
    """The photograph as the network sees it (nearest resize is enough for
    the generator's own check)."""
    h, w = rgb.shape[:2]
    ys = (np.arange(TENSOR_HEIGHT) * h // TENSOR_HEIGHT)
    xs = (np.arange(TENSOR_WIDTH) * w // TENSOR_WIDTH)
    small = rgb[ys][:, xs].astype(np.float32)
    return (small / 255.0 * 2 - 1)[None]


def check_segmentation(model, rgb, subject):
    """IoU of the net's subject class with the true mask at network size."""
    logits = nf.evaluate_json(model, [network_input(rgb)])[0][0]
    predicted = logits.argmax(axis=-1) != 0
    h, w = subject.shape
    ys = (np.arange(TENSOR_HEIGHT) * h // TENSOR_HEIGHT)
    xs = (np.arange(TENSOR_WIDTH) * w // TENSOR_WIDTH)
    truth = subject[ys][:, xs]
    return (predicted & truth).sum() / max((predicted | truth).sum(), 1)


def save_photo(rgb, path):
    Image.fromarray(rgb, "RGB").save(path, quality=92, subsampling=0)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    fixture = "--fixture" in argv[2:]
    if fixture:
        os.makedirs(out, exist_ok=True)
        model_obj, x, y, _ = deeplab_net(np.random.default_rng(302), **FIXTURE_NET)
        dump = model_obj.write(os.path.join(out, "segmentation.tflite"), [x], [y])
        photos = np.random.default_rng(1302)
        for name, (w, h) in (("a", (320, 180)), ("b", (180, 320))):
            rgb, subject = photograph(photos, w, h)
            save_photo(rgb, os.path.join(out, "photo-%s.jpeg" % name))
            Image.fromarray(subject.astype(np.uint8) * 255, "L").save(
                os.path.join(out, "mask-%s.png" % name))
            iou = check_segmentation(dump, rgb, subject)
            if iou < 0.95:
                raise SystemExit("photo-%s: the net finds the subject with IoU %.3f" % (name, iou))
        # Saturated white with a dark block, where the blur's dropped tails
        # would show most.
        bright = np.full((200, 300, 3), 255, np.uint8)
        bright[60:140, 100:200] = 0
        Image.fromarray(bright, "RGB").save(os.path.join(out, "bright.png"))
        sample = np.random.default_rng(2302).uniform(
            -1, 1, (1, TENSOR_HEIGHT, TENSOR_WIDTH, 3)).astype(np.float32)
        sample.astype("<f4").tofile(os.path.join(out, "segmentation-input.f32"))
        nf.evaluate_json(dump, [sample])[0].astype("<f4").tofile(
            os.path.join(out, "segmentation-output.f32"))
        small_net(os.path.join(out, "one-class.tflite"), [1, 36, 64, 3], 1)
        small_net(os.path.join(out, "tie.tflite"), [1, 36, 64, 3], 2, zero=True)
        small_net(os.path.join(out, "bad-rank.tflite"), [1, 36, 64, 3], 2,
                  reshape_to=[1, 36 * 64, 2])
        small_net(os.path.join(out, "bad-channels.tflite"), [1, 36, 64, 4], 2)
        small_net(os.path.join(out, "bad-size.tflite"), [1, 36, 64, 3], 2, resize_to=[18, 32])
        return 0
    folder = os.path.join(out, "gpu", "background-blur")
    os.makedirs(folder, exist_ok=True)
    model_obj, x, y, stats = deeplab_net(np.random.default_rng(302))
    dump = model_obj.write(os.path.join(folder, MODEL_NAME), [x], [y])
    print("%s: %d parameters, %d MACs" % (MODEL_NAME, stats["parameters"], stats["macs"]))
    photos = np.random.default_rng(2026)
    for k, (w, h) in enumerate(CATALOGUE_SIZES):
        rgb, subject = photograph(photos, w, h)
        iou = check_segmentation(dump, rgb, subject)
        if iou < 0.95:
            raise SystemExit("bb-%03d: the net finds the subject with IoU %.3f" % (k + 1, iou))
        save_photo(rgb, os.path.join(folder, "bb-%03d.jpeg" % (k + 1)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
