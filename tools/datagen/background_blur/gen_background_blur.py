#!/usr/bin/python3
"""Background blur inputs: the segmentation network and the photographs.

Every photograph is a warm-coloured subject (a head and shoulders
silhouette) over a cool textured background, drawn from a fixed seed. The
network is a small float32 segmentation net with designed weights: its
class 1 logit grows with the warmth (red minus blue) of the neighbourhood,
class 0 is its negative, so class 0 is the background.

usage: gen_background_blur.py OUT_DIR             catalogue set:
         gpu/background-blur/bb-001.jpeg .. bb-010.jpeg and
         gpu/background-blur/deeplabv3_mobilenetv2_landscape_f32.tflite
       gen_background_blur.py OUT_DIR --fixture   test set:
         photo-a.jpeg (320 x 180), photo-b.jpeg (180 x 320), their true
         subject masks mask-a.png, mask-b.png (255 = subject),
         bright.png (300 x 200 white with a black block),
         segmentation.tflite (the catalogue net), one-class.tflite,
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
TENSOR_HEIGHT, TENSOR_WIDTH = 144, 256
# Warmth (R - B on the -1..1 scale) above which a neighbourhood is subject.
THRESHOLD = 0.18
GAIN = 10.0


def conv_options(stride, activation, padding="SAME"):
    return {"padding": padding, "stride_w": stride, "stride_h": stride,
            "fused_activation_function": activation}


def segmentation_net(rng, height=TENSOR_HEIGHT, width=TENSOR_WIDTH):
    """The designed net; returns (model, input, output)."""
    m = JsonModel()
    x = m.tensor([1, height, width, 3], name="image")
    h2, wd2, h4, wd4 = height // 2, width // 2, height // 4, width // 4
    # 1: 3x3 stride 2, 3 -> 16. Channel 0 sums the warmth, channel 1 its
    # negative (each kept by RELU6); the rest are seeded features.
    w1 = rng.normal(0, 0.3, (16, 3, 3, 3)).astype(np.float32)
    b1 = rng.normal(0.5, 0.2, 16).astype(np.float32)
    w1[0:2] = 0
    w1[0, :, :, 0], w1[0, :, :, 2] = 1 / 9, -1 / 9
    w1[1, :, :, 0], w1[1, :, :, 2] = -1 / 9, 1 / 9
    b1[0:2] = 0
    # Cell i of the final grid covers input rows about 4i + 1 (the second
    # strided convolution reads rows 2i - 1 .. 2i + 1 through a leading pad),
    # within two rows of where the final resize (scale in / out) puts it.
    t1 = m.tensor([1, h2, wd2, 16])
    m.op(3, [x, m.constant(w1), m.constant(b1)], [t1], "Conv2DOptions", conv_options(2, "RELU6"))
    # 2: depthwise 3x3, channels 0 and 1 averaged.
    wdw = rng.normal(0, 0.3, (1, 3, 3, 16)).astype(np.float32)
    wdw[0, :, :, 0:2] = 1 / 9
    b2 = np.zeros(16, np.float32)
    t2 = m.tensor([1, h2, wd2, 16])
    options = conv_options(1, "RELU6")
    options["depth_multiplier"] = 1
    m.op(4, [t1, m.constant(wdw), m.constant(b2)], [t2], "DepthwiseConv2DOptions", options)
    # 3: 1x1, 16 -> 24; channel 0 the signed warmth.
    w3 = rng.normal(0, 0.2, (24, 1, 1, 16)).astype(np.float32)
    w3[0] = 0
    w3[0, 0, 0, 0], w3[0, 0, 0, 1] = 1, -1
    w3[1:, 0, 0, 0:2] = 0
    b3 = np.zeros(24, np.float32)
    t3 = m.tensor([1, h2, wd2, 24])
    m.op(3, [t2, m.constant(w3), m.constant(b3)], [t3], "Conv2DOptions", conv_options(1, "NONE"))
    # 4: 3x3 stride 2, 24 -> 32; channels 0 and 1 the warmth above and
    # below the threshold.
    w4 = rng.normal(0, 0.1, (32, 3, 3, 24)).astype(np.float32)
    b4 = rng.normal(0, 0.1, 32).astype(np.float32)
    w4[0:2] = 0
    w4[0, :, :, 0], w4[1, :, :, 0] = 1 / 9, -1 / 9
    b4[0], b4[1] = -THRESHOLD, THRESHOLD
    w4[2:, :, :, 0] = 0
    p3 = m.tensor([1, h2 + 1, wd2 + 1, 24])
    m.op(34, [t3, m.constant(np.array([[0, 0], [1, 0], [1, 0], [0, 0]], np.int32))], [p3],
         "PadOptions", {})
    t4 = m.tensor([1, h4, wd4, 32])
    m.op(3, [p3, m.constant(w4), m.constant(b4)], [t4], "Conv2DOptions",
         conv_options(2, "RELU", "VALID"))
    # 5: 1x1, 32 -> 2 logits; the seeded features weigh next to nothing.
    w5 = rng.normal(0, 0.005, (2, 1, 1, 32)).astype(np.float32)
    w5[1, 0, 0, 0], w5[1, 0, 0, 1] = GAIN, -GAIN
    w5[0, 0, 0, 0], w5[0, 0, 0, 1] = -GAIN, GAIN
    t5 = m.tensor([1, h4, wd4, 2])
    m.op(3, [t4, m.constant(w5), m.constant(np.zeros(2, np.float32))], [t5], "Conv2DOptions",
         conv_options(1, "NONE"))
    # 6: back to the input's size, then 7: the class probabilities.
    t6 = m.tensor([1, height, width, 2])
    m.op(23, [t5, m.constant(np.array([height, width], np.int32))], [t6],
         "ResizeBilinearOptions", {"align_corners": False, "half_pixel_centers": False})
    y = m.tensor([1, height, width, 2], name="classes")
    m.op(25, [t6], [y], "SoftmaxOptions", {"beta": 1.0})
    return m, x, y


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
    probabilities = nf.evaluate_json(model, [network_input(rgb)])[0][0]
    predicted = probabilities[..., 1] > probabilities[..., 0]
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
        model_obj, x, y = segmentation_net(np.random.default_rng(302))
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
    model_obj, x, y = segmentation_net(np.random.default_rng(302))
    dump = model_obj.write(os.path.join(folder, MODEL_NAME), [x], [y])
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
