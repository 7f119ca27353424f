#!/usr/bin/python3
"""numpy's forward pass of a super-resolution network on one patch.

usage: numpy_reference.py FLATC SCHEMA MODEL INPUT.npy OUT.f32

Runs tools/datagen/tflite/numpy_forward.py on MODEL and writes output 0 as
raw little-endian float32 (the evaluator resizes as the inference engine
does: without half-pixel centres, corner to corner).
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tflite"))
import numpy_forward  # noqa: E402


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__.strip().splitlines()[2])
    flatc, schema, model_path, input_path, out_path = sys.argv[1:]
    model = numpy_forward.load_model(model_path, flatc, schema)
    output = numpy_forward.evaluate_json(model, [np.load(input_path)])[0]
    output.astype("<f4").tofile(out_path)


if __name__ == "__main__":
    main()
