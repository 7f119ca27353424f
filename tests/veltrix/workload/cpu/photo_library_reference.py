"""Checks the photo library's inference and tags independently of its code.

usage: photo_library_reference.py <directory> <model directory> <anchors.json>
                                  <generator directory>
The directory holds "names.txt" (one entry name per line, in batch order),
"inputs.bin" (the network inputs, 300 x 300 RGB bytes per entry), the
workload's raw int8 outputs "boxes.bin" ([N, 1917, 4]) and "classes.bin"
([N, 1917, 81]), and "kept.txt" (lines "<entry name> <class> <score> <box
corners>", the workload's decoding of those outputs, which its tags table
holds). The model directory holds the detector's layers as the
object-detection generator wrote them (model.json, model.bin); its numpy
layer helpers come from the generator directory.

Checks that a numpy int8 forward pass of the model over the same inputs
gives the raw outputs within one step, and that the kept tags are what
decoding the raw outputs (boxes v / 3.32 + 4.38 with variances 0.1 and 0.2,
confidences (v + 128) / 255 from 0.96 on) and per-class greedy suppression
at IoU 0.2 give, at most 100 per photograph: every tag a decoded box with
its truncated score, no two of a class overlapping, every other box of a
class covered by a tag at least as confident. Equal confidences may be
taken in any order, so the check accepts every such outcome.
Prints "ok" or the problems; exits 1 on any problem.
"""
import json
import math
import os
import sys

import numpy as np

ANCHORS = 1917
CLASSES = 81


def forward(model, blob, q):
    """q: int8 input values (pixel - 128) as float64 [N, 300, 300, 3]."""
    import gen_ssd
    tensors = {model["input"]["name"]: (q, model["input"]["scale"], model["input"]["zero"])}
    for layer in model["layers"]:
        op = layer["op"]
        if op in ("conv", "depthwise"):
            x, s_in, z_in = tensors[layer["input"]]
            shape = layer["weights"]["shape"]
            count = int(np.prod(shape))
            w = np.frombuffer(blob, np.int8, count, layer["weights"]["offset"]).reshape(shape)
            channels = shape[-1] if op == "depthwise" else shape[0]
            b = np.frombuffer(blob, np.int32, channels, layer["bias"]["offset"]).astype(np.float64)
            if op == "depthwise":
                acc = gen_ssd.depthwise_acc(x, z_in, w, layer["stride"])
            else:
                acc = gen_ssd.conv_acc(x, z_in, w, layer["stride"])
            w_scale = np.array(layer["weight_scale"], dtype=np.float64)
            s_out, z_out = layer["output_scale"], layer["output_zero"]
            out = np.clip(np.round((acc + b) * (s_in * w_scale / s_out)) + z_out, -128, 127)
            if layer["relu6"]:
                out = np.clip(out, z_out, min(z_out + round(6 / s_out), 127))
            tensors[layer["output"]] = (out, s_out, z_out)
        elif op == "reshape":
            x, s, z = tensors[layer["input"]]
            rows, width = layer["shape"][1], layer["shape"][2]
            tensors[layer["output"]] = (x.reshape(x.shape[0], rows, width), s, z)
        elif op == "logistic":
            x, s, z = tensors[layer["input"]]
            score = 1 / (1 + np.exp(-(x - z) * s))
            s_out, z_out = layer["output_scale"], layer["output_zero"]
            tensors[layer["output"]] = (np.clip(np.floor(score / s_out + 0.5) + z_out, -128, 127),
                                        s_out, z_out)
        elif op == "concat":
            parts = [tensors[name] for name in layer["inputs"]]
            tensors[layer["output"]] = (np.concatenate([p[0] for p in parts], axis=layer["axis"]),
                                        parts[0][1], parts[0][2])
        else:
            raise ValueError("unknown layer " + op)
    return [tensors[name][0] for name in model["outputs"]]


def iou(a, b):
    w = max(min(a[2], b[2]) - max(a[0], b[0]), 0.0)
    h = max(min(a[3], b[3]) - max(a[1], b[1]), 0.0)
    inter = w * h
    union = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter
    return inter / union if union > 0 else float("nan")


def candidates(anchors, boxes, classes):
    """(class, confidence, box) of every anchor and class from 0.96 on."""
    found = []
    confidence = (classes.astype(np.float64) + 128) / 255
    for k, j in zip(*np.nonzero(confidence[:, 1:] >= 0.96)):
        j += 1
        a, t = anchors[k], boxes[k].astype(np.float64) / 3.32 + 4.38
        centre = [(a[m + 2] + a[m]) / 2 + 0.1 * t[m] * (a[m + 2] - a[m]) for m in range(2)]
        size = [(a[m + 2] - a[m]) * math.exp(0.2 * t[m + 2]) for m in range(2)]
        box = [centre[0] - size[0] / 2, centre[1] - size[1] / 2,
               centre[0] + size[0] / 2, centre[1] + size[1] / 2]
        found.append((int(j), float(confidence[k, j]), [min(max(v, 0.0), 1.0) for v in box]))
    return found


def check_suppression(name, found, kept):
    """Problems unless `kept` (class, score, box) is what greedy suppression at
    IoU 0.2 over `found`, highest confidence first (equal ones in any order),
    keeps, cut to the 100 highest scores."""
    problems = []
    matched = []
    for tag, score, box in kept:
        hits = [i for i, (c, conf, b) in enumerate(found)
                if c == tag and max(abs(x - y) for x, y in zip(b, box)) < 1e-5]
        if not hits:
            problems.append("%s: tag %d %s is no decoded box" % (name, tag, box))
            continue
        conf = found[hits[0]][1]
        if score != int(math.floor(conf * 100 + 1e-4)):
            problems.append("%s: tag %d scored %d for confidence %.6f" % (name, tag, score, conf))
        matched.extend(hits)
    if len(kept) > 100:
        problems.append("%s: %d tags" % (name, len(kept)))
    for i, (tag, score, box) in enumerate(kept):
        for other in kept[i + 1:]:
            if other[0] == tag and iou(box, other[2]) >= 0.2 + 1e-4:
                problems.append("%s: two class %d tags overlap (IoU %.4f)"
                                % (name, tag, iou(box, other[2])))
    if len(kept) < 100:
        for i, (c, conf, b) in enumerate(found):
            if i in matched:
                continue
            if not any(t == c and iou(b, box) >= 0.2 - 1e-4 and 100 * conf <= s + 1 + 1e-4
                       for t, s, box in kept):
                problems.append("%s: class %d box %s was dropped without cause" % (name, c, b))
                break
    return problems


def main(directory, model_dir, anchors_path, generator_dir):
    sys.path.insert(0, generator_dir)
    names = open(os.path.join(directory, "names.txt")).read().split()
    n = len(names)
    inputs = np.fromfile(os.path.join(directory, "inputs.bin"), np.uint8)
    inputs = inputs.reshape(n, 300, 300, 3).astype(np.float64) - 128
    boxes = np.fromfile(os.path.join(directory, "boxes.bin"), np.int8).reshape(n, ANCHORS, 4)
    classes = np.fromfile(os.path.join(directory, "classes.bin"), np.int8)
    classes = classes.reshape(n, ANCHORS, CLASSES)
    model = json.load(open(os.path.join(model_dir, "model.json")))
    blob = open(os.path.join(model_dir, "model.bin"), "rb").read()
    anchors = json.load(open(anchors_path))
    kept = {name: [] for name in names}
    for line in open(os.path.join(directory, "kept.txt")):
        fields = line.split()
        kept[fields[0]].append((int(fields[1]), int(fields[2]), [float(v) for v in fields[3:7]]))

    problems = []
    expected_boxes, expected_classes = forward(model, blob, inputs)
    for label, ours, theirs in (("boxes", boxes, expected_boxes),
                                ("classes", classes, expected_classes)):
        worst = int(np.abs(ours.astype(np.int64) - theirs.astype(np.int64)).max())
        if worst > 1:
            problems.append("%s differ from the numpy forward pass by %d steps" % (label, worst))
    tagged = 0
    for i, name in enumerate(names):
        found = candidates(anchors, boxes[i], classes[i])
        problems += check_suppression(name, found, kept[name])
        tagged += bool(kept[name])
    if not tagged:
        problems.append("no photograph has tags")
    print("\n".join(problems) if problems else "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
