#!/usr/bin/python3
"""A plain numpy forward pass of float32 models: the independent oracle of
the inference engine's back ends on the workload networks.

Reads a .tflite model through flatc's JSON dump (flatc --json --strict-json
--raw-binary SCHEMA -- MODEL) and evaluates subgraph 0 in operator order,
accumulating in float64 and storing every tensor as float32, as a back end
would. Operators: CONV_2D, DEPTHWISE_CONV_2D, ADD, CONCATENATION, PAD,
RESHAPE, RESIZE_BILINEAR, RESIZE_NEAREST_NEIGHBOR, DEPTH_TO_SPACE, LOGISTIC, RELU, RELU6, SOFTMAX,
MAX_POOL_2D, AVERAGE_POOL_2D, MUL, SUB, MEAN, with fused NONE, RELU, RELU_N1_TO_1 and RELU6.
Anything else raises NotImplementedError. Operators follow the format's
own definitions, not the engine's: RESIZE_BILINEAR scales by
(in - 1) / (out - 1) with align_corners, else by in / out (half-pixel
centres shift by 0.5); RESIZE_NEAREST_NEIGHBOR takes source index
floor(out x in / out) (neither flag set); DEPTH_TO_SPACE takes block_size from its options.

Module use:
    from numpy_forward import evaluate
    outputs = evaluate("model.tflite", [image])   # NHWC float32 arrays
    # -> the declared outputs of the model, in order, as float32 arrays.
  Keyword arguments flatc= and schema= name the flatc program and the
  engine's schema (defaults: "flatc" on the PATH and the schema of this
  source tree). evaluate_json(model_dict, inputs) takes an already parsed
  dump, load_model(path) makes one.

Command line:
    numpy_forward.py [--flatc F] [--schema S] MODEL IN... -o OUT_PREFIX
  Each IN is a .npy file or raw little-endian float32 of the declared input
  shape; output i is written raw to OUT_PREFIX<i>.f32 and its shape printed.
Needs only numpy (Debian's python3-numpy) and flatc.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

_HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SCHEMA = os.path.normpath(
    os.path.join(_HERE, "..", "..", "..", "src", "veltrix", "ml", "parser", "tflite_schema.fbs"))

ADD = 0
AVERAGE_POOL_2D = 1
CONCATENATION = 2
CONV_2D = 3
DEPTHWISE_CONV_2D = 4
DEPTH_TO_SPACE = 5
LOGISTIC = 14
MAX_POOL_2D = 17
MUL = 18
RELU = 19
RELU6 = 21
RESHAPE = 22
RESIZE_BILINEAR = 23
SOFTMAX = 25
PAD = 34
SUB = 41
RESIZE_NEAREST_NEIGHBOR = 97
MEAN = 40

_DTYPES = {
    "FLOAT32": np.float32, "FLOAT16": np.float16, "INT32": np.int32, "UINT8": np.uint8,
    "INT64": np.int64, "INT8": np.int8, "INT16": np.int16, "BOOL": np.bool_,
}
# flatc writes enum values it knows by name; a number stays a number.
_TYPE_NUMBERS = {0: "FLOAT32", 1: "FLOAT16", 2: "INT32", 3: "UINT8", 4: "INT64", 6: "BOOL",
                 7: "INT16", 9: "INT8"}
_ACTIVATIONS = {0: "NONE", 1: "RELU", 2: "RELU_N1_TO_1", 3: "RELU6"}


def load_model(model_path, flatc="flatc", schema=DEFAULT_SCHEMA):
    """The model as the dict of flatc's strict JSON dump."""
    with tempfile.TemporaryDirectory() as out_dir:
        subprocess.run([flatc, "--json", "--strict-json", "--raw-binary", "-o", out_dir, schema,
                        "--", model_path], check=True, stdout=subprocess.DEVNULL)
        stem = os.path.splitext(os.path.basename(model_path))[0]
        with open(os.path.join(out_dir, stem + ".json")) as f:
            return json.load(f)


def evaluate(model_path, inputs, flatc="flatc", schema=DEFAULT_SCHEMA):
    """Runs the model on `inputs` (one array per declared input, in order)
    and returns its declared outputs in order."""
    return evaluate_json(load_model(model_path, flatc, schema), inputs)


def _builtin_code(entry):
    return max(entry.get("deprecated_builtin_code", 0), entry.get("builtin_code", 0))


def _type_name(tensor):
    value = tensor.get("type", "FLOAT32")
    return _TYPE_NUMBERS.get(value, value) if isinstance(value, int) else value


def _constant(model, tensor):
    data = model["buffers"][tensor.get("buffer", 0)].get("data")
    if not data:
        return None
    dtype = np.dtype(_DTYPES[_type_name(tensor)]).newbyteorder("<")
    array = np.frombuffer(bytes(data), dtype=dtype)
    return array.reshape(tensor.get("shape", [])).astype(dtype.newbyteorder("="))


def _activation(options):
    value = options.get("fused_activation_function", "NONE")
    return _ACTIVATIONS.get(value, value) if isinstance(value, int) else value


def _activate(x, name):
    if name == "NONE":
        return x
    if name == "RELU":
        return np.maximum(x, 0)
    if name == "RELU6":
        return np.clip(x, 0, 6)
    if name == "RELU_N1_TO_1":
        return np.clip(x, -1, 1)
    raise NotImplementedError("fused activation %s" % name)


def _padding(options):
    value = options.get("padding", "SAME")
    return {0: "SAME", 1: "VALID"}.get(value, value) if isinstance(value, int) else value


def _window(size, kernel, stride, dilation, padding):
    """Output extent and leading padding of one spatial axis."""
    effective = (kernel - 1) * dilation + 1
    if padding == "SAME":
        out = (size + stride - 1) // stride
        total = max((out - 1) * stride + effective - size, 0)
        return out, total // 2
    return (size - effective + stride) // stride, 0


def _pad_spatial(x, top, left, out_h, out_w, kh, kw, sh, sw, dh, dw, value=0.0):
    need_h = (out_h - 1) * sh + (kh - 1) * dh + 1
    need_w = (out_w - 1) * sw + (kw - 1) * dw + 1
    bottom = max(need_h - x.shape[1] - top, 0)
    right = max(need_w - x.shape[2] - left, 0)
    return np.pad(x, ((0, 0), (top, bottom), (left, right), (0, 0)), constant_values=value)


def _taps(padded, out_h, out_w, kh, kw, sh, sw, dh, dw):
    for y in range(kh):
        for x in range(kw):
            yield y, x, padded[:, y * dh:y * dh + (out_h - 1) * sh + 1:sh,
                               x * dw:x * dw + (out_w - 1) * sw + 1:sw, :]


def _conv(x, weights, bias, options, depthwise):
    x = x.astype(np.float64)
    sh, sw = options.get("stride_h", 1), options.get("stride_w", 1)
    dh, dw = options.get("dilation_h_factor", 1), options.get("dilation_w_factor", 1)
    kh, kw = weights.shape[1], weights.shape[2]
    out_h, top = _window(x.shape[1], kh, sh, dh, _padding(options))
    out_w, left = _window(x.shape[2], kw, sw, dw, _padding(options))
    padded = _pad_spatial(x, top, left, out_h, out_w, kh, kw, sh, sw, dh, dw)
    w = weights.astype(np.float64)
    channels = w.shape[3] if depthwise else w.shape[0]
    out = np.zeros((x.shape[0], out_h, out_w, channels))
    for y, xx, tap in _taps(padded, out_h, out_w, kh, kw, sh, sw, dh, dw):
        if depthwise:
            multiplier = channels // x.shape[3]
            out += np.repeat(tap, multiplier, axis=3) * w[0, y, xx, :]
        else:
            out += tap @ w[:, y, xx, :].T
    if bias is not None:
        out += bias.astype(np.float64)
    return _activate(out, _activation(options))


def _pool(x, options, kind):
    sh, sw = options.get("stride_h", 1), options.get("stride_w", 1)
    kh, kw = options.get("filter_height", 1), options.get("filter_width", 1)
    out_h, top = _window(x.shape[1], kh, sh, 1, _padding(options))
    out_w, left = _window(x.shape[2], kw, sw, 1, _padding(options))
    x = x.astype(np.float64)
    if kind == MAX_POOL_2D:
        padded = _pad_spatial(x, top, left, out_h, out_w, kh, kw, sh, sw, 1, 1, -np.inf)
        out = np.full((x.shape[0], out_h, out_w, x.shape[3]), -np.inf)
        for _, _, tap in _taps(padded, out_h, out_w, kh, kw, sh, sw, 1, 1):
            out = np.maximum(out, tap)
    else:
        # The average counts only the window's cells inside the input.
        padded = _pad_spatial(x, top, left, out_h, out_w, kh, kw, sh, sw, 1, 1)
        ones = _pad_spatial(np.ones_like(x[..., :1]), top, left, out_h, out_w, kh, kw, sh, sw, 1, 1)
        out = np.zeros((x.shape[0], out_h, out_w, x.shape[3]))
        count = np.zeros((x.shape[0], out_h, out_w, 1))
        for (_, _, tap), (_, _, one) in zip(
                _taps(padded, out_h, out_w, kh, kw, sh, sw, 1, 1),
                _taps(ones, out_h, out_w, kh, kw, sh, sw, 1, 1)):
            out += tap
            count += one
        out /= count
    return _activate(out, _activation(options))


def _source_positions(out_size, in_size, align_corners, half_pixel):
    # The format's rule, in float32 as its reference kernel computes it.
    if align_corners and out_size > 1:
        scale = np.float32(in_size - 1) / np.float32(out_size - 1)
    else:
        scale = np.float32(in_size) / np.float32(out_size)
    scale = float(scale)
    positions = np.arange(out_size, dtype=np.float64)
    if half_pixel:
        positions = (positions + 0.5) * scale - 0.5
    else:
        positions = positions * scale
    low = np.floor(positions)
    fraction = positions - low
    low = low.astype(np.int64)
    high = np.minimum(low + 1, in_size - 1)
    low = np.clip(low, 0, in_size - 1)
    return low, high, fraction


def _resize_bilinear(x, size, options):
    align = bool(options.get("align_corners", False))
    half = bool(options.get("half_pixel_centers", False))
    if align and half:
        raise ValueError("RESIZE_BILINEAR with both align_corners and half_pixel_centers")
    y0, y1, fy = _source_positions(int(size[0]), x.shape[1], align, half)
    x0, x1, fx = _source_positions(int(size[1]), x.shape[2], align, half)
    x = x.astype(np.float64)
    fy = fy[None, :, None, None]
    fx = fx[None, None, :, None]
    top = x[:, y0][:, :, x0] * (1 - fx) + x[:, y0][:, :, x1] * fx
    bottom = x[:, y1][:, :, x0] * (1 - fx) + x[:, y1][:, :, x1] * fx
    return top * (1 - fy) + bottom * fy


def _depth_to_space(x, out_shape, options):
    n, h, w, c = x.shape
    if "block_size" not in options:
        raise ValueError("DEPTH_TO_SPACE without block_size")
    block = int(options["block_size"])
    depth = c // (block * block)
    if block < 1 or list(out_shape) != [n, h * block, w * block, depth]:
        raise ValueError("DEPTH_TO_SPACE shapes %s -> %s" % (list(x.shape), list(out_shape)))
    x = x.reshape(n, h, w, block, block, depth).transpose(0, 1, 3, 2, 4, 5)
    return x.reshape(n, h * block, w * block, depth)


def _softmax(x, beta):
    z = x.astype(np.float64) * beta
    z -= z.max(axis=-1, keepdims=True)
    e = np.exp(z)
    return e / e.sum(axis=-1, keepdims=True)


def evaluate_json(model, inputs):
    """Like evaluate(), on the dict load_model() returns."""
    graph = model["subgraphs"][0]
    tensors = graph["tensors"]
    codes = [_builtin_code(entry) for entry in model.get("operator_codes", [])]
    values = {}
    for index, tensor in enumerate(tensors):
        constant = _constant(model, tensor)
        if constant is not None:
            values[index] = constant
    declared = graph.get("inputs", [])
    if len(inputs) != len(declared):
        raise ValueError("the model takes %d inputs, %d given" % (len(declared), len(inputs)))
    for index, array in zip(declared, inputs):
        shape = tensors[index].get("shape", [])
        array = np.asarray(array, dtype=np.float32)
        if list(array.shape) != list(shape):
            array = array.reshape(shape)
        values[index] = array

    for number, op in enumerate(graph.get("operators", [])):
        code = codes[op.get("opcode_index", 0)]
        ins = [values[i] if i >= 0 else None for i in op.get("inputs", [])]
        outs = op.get("outputs", [])
        options = op.get("builtin_options") or {}
        out_shape = tensors[outs[0]].get("shape", [])
        if code == CONV_2D:
            result = _conv(ins[0], ins[1], ins[2] if len(ins) > 2 else None, options, False)
        elif code == DEPTHWISE_CONV_2D:
            result = _conv(ins[0], ins[1], ins[2] if len(ins) > 2 else None, options, True)
        elif code == ADD:
            result = _activate(ins[0].astype(np.float64) + ins[1], _activation(options))
        elif code == MUL:
            result = _activate(ins[0].astype(np.float64) * ins[1], _activation(options))
        elif code == SUB:
            result = _activate(ins[0].astype(np.float64) - ins[1], _activation(options))
        elif code == MEAN:
            axes = tuple(int(a) % ins[0].ndim for a in np.atleast_1d(ins[1]))
            result = ins[0].astype(np.float64).mean(axis=axes,
                                                    keepdims=bool(options.get("keep_dims")))
        elif code == CONCATENATION:
            result = _activate(np.concatenate(ins, axis=options.get("axis", 0)).astype(np.float64),
                               _activation(options))
        elif code == PAD:
            paddings = [tuple(int(v) for v in row) for row in ins[1]]
            result = np.pad(ins[0], paddings)
        elif code == RESHAPE:
            result = ins[0].reshape(out_shape)
        elif code == RESIZE_BILINEAR:
            size = ins[1] if len(ins) > 1 and ins[1] is not None else (
                options.get("new_height"), options.get("new_width"))
            result = _resize_bilinear(ins[0], size, options)
        elif code == RESIZE_NEAREST_NEIGHBOR:
            if options.get("align_corners") or options.get("half_pixel_centers"):
                raise NotImplementedError("operator %d: RESIZE_NEAREST_NEIGHBOR flags" % number)
            out_h, out_w = (int(v) for v in ins[1])
            rows = np.minimum((np.arange(out_h) * ins[0].shape[1]) // out_h, ins[0].shape[1] - 1)
            columns = np.minimum((np.arange(out_w) * ins[0].shape[2]) // out_w, ins[0].shape[2] - 1)
            result = ins[0][:, rows][:, :, columns]
        elif code == DEPTH_TO_SPACE:
            result = _depth_to_space(ins[0], out_shape, options)
        elif code == LOGISTIC:
            result = 1.0 / (1.0 + np.exp(-ins[0].astype(np.float64)))
        elif code == RELU:
            result = np.maximum(ins[0], 0)
        elif code == RELU6:
            result = np.clip(ins[0], 0, 6)
        elif code == SOFTMAX:
            result = _softmax(ins[0], options.get("beta", 1.0))
        elif code in (MAX_POOL_2D, AVERAGE_POOL_2D):
            result = _pool(ins[0], options, code)
        else:
            raise NotImplementedError("operator %d has builtin code %d" % (number, code))
        result = np.asarray(result, dtype=np.float32)
        if out_shape and list(result.shape) != list(out_shape):
            raise ValueError("operator %d (code %d) made shape %s, the model declares %s"
                             % (number, code, list(result.shape), list(out_shape)))
        values[outs[0]] = result
    return [values[i] for i in graph.get("outputs", [])]


def main(argv):
    parser = argparse.ArgumentParser(description="numpy forward pass of a float32 model")
    parser.add_argument("--flatc", default="flatc")
    parser.add_argument("--schema", default=DEFAULT_SCHEMA)
    parser.add_argument("-o", "--out", required=True, help="prefix of the output files")
    parser.add_argument("model")
    parser.add_argument("inputs", nargs="*")
    args = parser.parse_args(argv)
    model = load_model(args.model, args.flatc, args.schema)
    graph = model["subgraphs"][0]
    arrays = []
    for path, index in zip(args.inputs, graph.get("inputs", [])):
        if path.endswith(".npy"):
            arrays.append(np.load(path))
        else:
            shape = graph["tensors"][index].get("shape", [])
            arrays.append(np.fromfile(path, dtype="<f4").reshape(shape))
    for i, output in enumerate(evaluate_json(model, arrays)):
        output.astype("<f4").tofile("%s%d.f32" % (args.out, i))
        print("output %d: %s" % (i, " ".join(str(d) for d in output.shape)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
