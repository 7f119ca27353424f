#!/usr/bin/python3
"""Folds the float16 weights of a model into float32 constants.

Reads the JSON dump of a model (flatc --json with the engine's schema),
turns every FLOAT16 constant into a FLOAT32 constant, deletes the DEQUANTIZE
operators that fed them to the rest of the model, points their consumers at
the folded constants, drops the tensors that only those operators wrote, and
writes the JSON back. Buffers travel as byte lists, exactly; a float
anywhere else (a quantisation scale, an option) would have passed through
flatc's text with 6 digits, so such a dump is refused. Needs nothing beyond
the standard library.

usage: fold_float16.py IN.json OUT.json
"""
import json
import struct
import sys

DEQUANTIZE = 6
FLOAT16 = "FLOAT16"


def builtin_code(entry):
    return max(entry.get("deprecated_builtin_code", 0), entry.get("builtin_code", 0))


def fold_subgraph(model, subgraph, dequantize_codes):
    tensors = subgraph["tensors"]
    buffers = model["buffers"]
    folded = {}  # output tensor -> float32 constant tensor
    kept_ops = []
    for op in subgraph.get("operators", []):
        if op.get("opcode_index", 0) in dequantize_codes:
            source = op["inputs"][0]
            tensor = tensors[source]
            data = buffers[tensor.get("buffer", 0)].get("data")
            if tensor.get("type") == FLOAT16 and data:
                count = len(data) // 2
                values = struct.unpack("<%de" % count, bytes(data))
                buffers[tensor["buffer"]]["data"] = list(struct.pack("<%df" % count, *values))
                del tensor["type"]  # FLOAT32 is the default
                folded[op["outputs"][0]] = source
                continue
        kept_ops.append(op)
    if not folded:
        return
    for op in kept_ops:
        op["inputs"] = [folded.get(i, i) for i in op.get("inputs", [])]
    # Renumber the tensors without the dropped DEQUANTIZE outputs.
    keep = [i for i in range(len(tensors)) if i not in folded]
    index = {old: new for new, old in enumerate(keep)}

    def remap(i):
        return -1 if i == -1 else index[i]

    subgraph["tensors"] = [tensors[i] for i in keep]
    for op in kept_ops:
        op["inputs"] = [remap(i) for i in op.get("inputs", [])]
        op["outputs"] = [remap(i) for i in op.get("outputs", [])]
    subgraph["operators"] = kept_ops
    for key in ("inputs", "outputs"):
        subgraph[key] = [remap(i) for i in subgraph.get(key, [])]


def text_floats(value, path="model"):
    """Paths of the float values outside buffer data."""
    if isinstance(value, float):
        return [path]
    found = []
    if isinstance(value, dict):
        for key, item in value.items():
            if key != "data":
                found += text_floats(item, path + "." + key)
    elif isinstance(value, list):
        for i, item in enumerate(value):
            found += text_floats(item, "%s[%d]" % (path, i))
    return found


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1]) as f:
        model = json.load(f)
    inexact = text_floats(model)
    if inexact:
        sys.stderr.write("floats went through text (6 digits): %s\n" % ", ".join(inexact[:5]))
        return 1
    codes = model.get("operator_codes", [])
    dequantize_codes = {i for i, entry in enumerate(codes) if builtin_code(entry) == DEQUANTIZE}
    for subgraph in model.get("subgraphs", []):
        fold_subgraph(model, subgraph, dequantize_codes)
    with open(argv[2], "w") as f:
        json.dump(model, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
