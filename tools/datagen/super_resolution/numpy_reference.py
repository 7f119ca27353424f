#!/usr/bin/python3
"""numpy's forward pass of a super-resolution network on one patch.

usage: numpy_reference.py FLATC SCHEMA MODEL INPUT.npy OUT.f32

Runs tools/datagen/tflite/numpy_forward.py on MODEL and writes output 0 as
raw little-endian float32. The inference engine resizes without half-pixel
centres corner to corner (scale (in - 1) / (out - 1)) and refuses the
align_corners flag, which the file format reserves for that rule; the
evaluator follows the flag, so it is set here, in the evaluator's copy of
the model only, to ask for the engine's rule.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tflite"))
import numpy_forward  # noqa: E402

RESIZE_BILINEAR = numpy_forward.RESIZE_BILINEAR


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__.strip().splitlines()[2])
    flatc, schema, model_path, input_path, out_path = sys.argv[1:]
    model = numpy_forward.load_model(model_path, flatc, schema)
    codes = [numpy_forward._builtin_code(entry) for entry in model.get("operator_codes", [])]
    for op in model["subgraphs"][0].get("operators", []):
        if codes[op.get("opcode_index", 0)] != RESIZE_BILINEAR:
            continue
        options = op.get("builtin_options") or {}
        if not options.get("half_pixel_centers", False):
            options["align_corners"] = True
            op["builtin_options"] = options
    output = numpy_forward.evaluate_json(model, [np.load(input_path)])[0]
    output.astype("<f4").tofile(out_path)


if __name__ == "__main__":
    main()
