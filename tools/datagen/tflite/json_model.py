#!/usr/bin/python3
"""Builds small float32 models as flatc JSON and compiles them with flatc.

    m = JsonModel()
    x = m.tensor([1, 8, 8, 3])
    w = m.constant(np.zeros((4, 3, 3, 3), np.float32))
    y = m.tensor([1, 8, 8, 4])
    m.op(CONV_2D, [x, w, -1], [y], "Conv2DOptions", {"stride_w": 1, "stride_h": 1})
    m.write("out.tflite", inputs=[x], outputs=[y])

Operators are kept in the order they are added, so the terminal nodes come
in that order; callers declare the outputs in the same order. Buffer 0 is
the empty buffer of non-constant tensors.
"""
import json
import os
import subprocess
import tempfile

import numpy as np

from numpy_forward import DEFAULT_SCHEMA


class JsonModel:
    def __init__(self):
        self.tensors = []
        self.buffers = [{}]
        self.codes = []
        self.operators = []

    def tensor(self, shape, type_name="FLOAT32", name=""):
        entry = {"shape": list(shape), "buffer": 0, "name": name or "t%d" % len(self.tensors)}
        if type_name != "FLOAT32":
            entry["type"] = type_name
        self.tensors.append(entry)
        return len(self.tensors) - 1

    def constant(self, array, name=""):
        array = np.asarray(array)
        type_name = {np.dtype(np.float32): "FLOAT32", np.dtype(np.int32): "INT32"}[array.dtype]
        index = self.tensor(array.shape, type_name, name)
        self.buffers.append({"data": list(array.astype(array.dtype.newbyteorder("<")).tobytes())})
        self.tensors[index]["buffer"] = len(self.buffers) - 1
        return index

    def op(self, code, inputs, outputs, options_type=None, options=None):
        if code not in self.codes:
            self.codes.append(code)
        entry = {"opcode_index": self.codes.index(code), "inputs": list(inputs),
                 "outputs": list(outputs)}
        if options_type:
            entry["builtin_options_type"] = options_type
            entry["builtin_options"] = options or {}
        self.operators.append(entry)

    def to_json(self, inputs, outputs):
        return {
            "version": 3,
            "operator_codes": [{"deprecated_builtin_code": min(c, 127), "builtin_code": c}
                               for c in self.codes],
            "subgraphs": [{"tensors": self.tensors, "inputs": list(inputs),
                           "outputs": list(outputs), "operators": self.operators,
                           "name": "main"}],
            "buffers": self.buffers,
        }

    def write(self, path, inputs, outputs, flatc="flatc", schema=DEFAULT_SCHEMA):
        """Compiles the model to `path`; returns the JSON dict."""
        model = self.to_json(inputs, outputs)
        with tempfile.TemporaryDirectory() as work:
            stem = os.path.splitext(os.path.basename(path))[0]
            source = os.path.join(work, stem + ".json")
            with open(source, "w") as f:
                json.dump(model, f)
            subprocess.run([flatc, "-b", "-o", work, schema, source], check=True)
            os.replace(os.path.join(work, stem + ".tflite"), path)
        return model
