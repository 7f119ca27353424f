#!/usr/bin/python3
"""Runs models through the inference engine and through the format's own
runtime on the same inputs, and compares the outputs.

usage: compare.py --engine ML_RUN_MODEL --modules NODE_MODULES --work DIR
                  [--node NODE] [--gpu KERNEL_DIR] [--photo PNG]
                  [--relative BOUND] MODEL...

Inputs, per model: seeded values (the seed mixes in the model's file name)
of every input (float32 uniform in [-1, 1), int8 and uint8 over their whole
range, int32 in [0, 8), bool 0/1);
and, for a model whose one input is an NHWC image of 3 channels, the
photograph box-resized to it (float32 as p / 255 * 2 - 1, int8 as p - 128,
as the workloads import images). The rules:
  float32  max |engine - runtime| / |runtime| <= 1e-4 over the elements
           whose |runtime| is above 1e-3 of the output's largest magnitude;
  int8     at most one quantisation step per element (uint8 likewise); where
           an output is further off, every operator is run alone by the
           engine on the inputs the runtime gave it and must be within one
           step of the runtime's own output of it (steps of rounding
           compound through later operators); those that are not are named;
  int32, bool  equal.
Prints one table row per model, back end, input and output, and the
elements beyond the rule; exits 1 when any output breaks its rule, 77 when
the runtime is not installed or no model exists (the test then skips).
Needs numpy (Debian's python3-numpy) and node.
"""
import argparse
import json
import os
import subprocess
import sys
import zlib

import numpy as np

DTYPES = {"float32": "<f4", "int32": "<i4", "int8": "i1", "uint8": "u1", "bool": "u1"}
SEED = 20261219
RELATIVE = 1e-4
FLOOR = 1e-3


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (command[0], result.returncode,
                                                   result.stderr[-4000:]))
    return json.loads(result.stdout.strip().splitlines()[-1])


def seeded_inputs(description, rng):
    arrays = []
    for tensor in description["inputs"]:
        shape, kind = tensor["shape"], tensor["type"]
        if kind == "float32":
            a = rng.uniform(-1.0, 1.0, shape).astype(np.float32)
        elif kind == "int8":
            a = rng.integers(-128, 128, shape, dtype=np.int8)
        elif kind == "uint8":
            a = rng.integers(0, 256, shape, dtype=np.uint8)
        elif kind == "int32":
            a = rng.integers(0, 8, shape, dtype=np.int32)
        elif kind == "bool":
            a = rng.integers(0, 2, shape, dtype=np.uint8)
        else:
            raise RuntimeError("no seeded input of type %s" % kind)
        arrays.append(a)
    return arrays


def photo_input(args, description, work):
    inputs = description["inputs"]
    if len(inputs) != 1 or len(inputs[0]["shape"]) != 4 or inputs[0]["shape"][3] != 3:
        return None
    if inputs[0]["type"] not in ("float32", "int8") or inputs[0]["shape"][0] != 1:
        return None
    _, height, width, _ = inputs[0]["shape"]
    path = os.path.join(work, "photo-%dx%d.rgb" % (width, height))
    subprocess.run([args.engine, "--photo", args.photo, str(width), str(height), path], check=True)
    pixels = np.fromfile(path, np.uint8).reshape(1, height, width, 3)
    if inputs[0]["type"] == "float32":
        return [(pixels.astype(np.float32) / 255.0 * 2.0 - 1.0).astype(np.float32)]
    return [(pixels.astype(np.int16) - 128).astype(np.int8)]


def compare(kind, engine, runtime, quant, relative=None):
    """(passed, row fields, the worst elements as text)."""
    relative = relative or RELATIVE
    if kind == "float32":
        diff = np.abs(engine.astype(np.float64) - runtime.astype(np.float64))
        largest = float(np.max(np.abs(runtime))) if runtime.size else 0.0
        considered = np.abs(runtime) > FLOOR * largest
        rel = np.zeros_like(diff)
        rel[considered] = diff[considered] / np.abs(runtime[considered].astype(np.float64))
        sound = np.array_equal(np.isfinite(engine), np.isfinite(runtime))
        # An output the runtime leaves all zero leaves no element to weigh.
        if largest == 0.0:
            sound = sound and not np.any(engine)
        max_rel = float(rel.max()) if rel.size else 0.0
        worst = np.argsort(rel.ravel())[::-1][:5]
        notes = ["element %d: engine %.9g runtime %.9g (rel %.3g)"
                 % (i, engine.ravel()[i], runtime.ravel()[i], rel.ravel()[i])
                 for i in worst if rel.ravel()[i] > relative]
        return (max_rel <= relative and sound,
                {"abs": float(diff.max()) if diff.size else 0.0, "rel": max_rel, "steps": "-"},
                notes)
    if kind in ("int8", "uint8"):
        steps = np.abs(engine.astype(np.int32) - runtime.astype(np.int32))
        beyond = np.flatnonzero(steps.ravel() > 1)
        scale = quant.get("scale", 1.0)
        notes = ["element %d: engine %d runtime %d (%d steps)"
                 % (i, engine.ravel()[i], runtime.ravel()[i], steps.ravel()[i])
                 for i in beyond[:10]]
        if len(beyond) > 10:
            notes.append("... %d elements beyond one step" % len(beyond))
        return (len(beyond) == 0,
                {"abs": float(steps.max()) * scale if steps.size else 0.0, "rel": "-",
                 "steps": "%d (%d off by one)" % (int(steps.max()) if steps.size else 0,
                                                 int(np.count_nonzero(steps == 1)))},
                notes)
    equal = np.array_equal(engine, runtime)
    differing = np.flatnonzero(engine.ravel() != runtime.ravel())
    notes = ["element %d: engine %d runtime %d" % (i, engine.ravel()[i], runtime.ravel()[i])
             for i in differing[:10]]
    return equal, {"abs": float(np.max(np.abs(engine.astype(np.int64) - runtime)))
                   if engine.size else 0.0, "rel": "-", "steps": "-"}, notes


def run_both(args, engine_command, model, paths, work, label):
    ours_dir, theirs_dir = os.path.join(work, label + "-engine"), os.path.join(work, label + "-runtime")
    description = run(engine_command + [model, ours_dir] + paths)
    run([args.node, args.script, args.modules, model, theirs_dir] + paths)
    results = []
    for i, tensor in enumerate(description["outputs"]):
        dtype = DTYPES[tensor["type"]]
        engine = np.fromfile(os.path.join(ours_dir, "output-%d.raw" % i), dtype)
        runtime = np.fromfile(os.path.join(theirs_dir, "output-%d.raw" % i), dtype)
        if engine.size != runtime.size:
            raise RuntimeError("output %d: the engine wrote %d elements, the runtime %d"
                               % (i, engine.size, runtime.size))
        results.append((tensor,) + compare(tensor["type"], engine, runtime, tensor,
                                           args.relative))
    return results


def operators_beyond(args, engine_command, model, paths, work):
    """Each operator of subgraph 0 run alone by the engine on the inputs the
    runtime gave it, against the runtime's own output of it: [(index,
    builtin code, worst difference)] for those beyond their rule, and the
    number of operators."""
    exposed = os.path.join(work, "exposed.tflite")
    info = run([args.engine, "--expose", model, exposed])
    exposed_dir = os.path.join(work, "exposed-runtime")
    run([args.node, args.script, args.modules, exposed, exposed_dir] + paths)
    value_of = {t: os.path.join(exposed_dir, "output-%d.raw" % i)
                for i, t in enumerate(info["outputs"])}
    alone = os.path.join(work, "alone.tflite")
    alone_dir = os.path.join(work, "alone-engine")
    broken = []
    for index in range(info["operators"]):
        op = run([args.engine, "--isolate", str(index), model, alone])
        inputs = [paths[p] if p >= 0 else value_of[t] for t, p in zip(op["feeds"], op["inputs"])]
        description = run(engine_command + [alone, alone_dir] + inputs)
        for i, (tensor, t) in enumerate(zip(description["outputs"], op["outputs"])):
            dtype = DTYPES[tensor["type"]]
            engine = np.fromfile(os.path.join(alone_dir, "output-%d.raw" % i), dtype)
            runtime = np.fromfile(value_of[t], dtype)
            ok, row, _ = compare(tensor["type"], engine, runtime, tensor, args.relative)
            if not ok:
                broken.append((index, op["code"], row["steps"] if row["steps"] != "-"
                               else "rel %.3g" % row["rel"]))
                break
    return broken, info["operators"]


def check_model(args, model, rng):
    name = os.path.relpath(model, args.root) if args.root else model
    work = os.path.join(args.work, name.replace(os.sep, "_"))
    os.makedirs(work, exist_ok=True)
    engine_command = [args.engine] + (["--gpu", args.gpu] if args.gpu else [])
    description = run(engine_command + [model, work])
    runtime_description = run([args.node, args.script, args.modules, model, work])
    for ours, theirs in zip(description["inputs"] + description["outputs"],
                            runtime_description["inputs"] + runtime_description["outputs"]):
        if ours["type"] != theirs["type"] or ours["shape"] != theirs["shape"]:
            raise RuntimeError("%s: the engine sees %s, the runtime %s" % (name, ours, theirs))
    cases = [("seeded", seeded_inputs(description, rng))]
    if args.photo:
        photo = photo_input(args, description, work)
        if photo is not None:
            cases.append(("photo", photo))
    passed = True
    for label, arrays in cases:
        paths = []
        for i, a in enumerate(arrays):
            path = os.path.join(work, "%s-input-%d.raw" % (label, i))
            a.astype(DTYPES[description["inputs"][i]["type"]]).tofile(path)
            paths.append(path)
        int8_broken = False
        for i, (tensor, ok, row, notes) in enumerate(
                run_both(args, engine_command, model, paths, work, label)):
            if tensor["type"] in ("int8", "uint8"):
                int8_broken |= not ok
            else:
                passed &= ok
            print("| %s | %s | %s | %d | %s | %s | %s | %s | %s |" % (
                name, "gpu" if args.gpu else "cpu", label, i, tensor["type"],
                "%.3g" % row["abs"], row["rel"] if row["rel"] == "-" else "%.3g" % row["rel"],
                row["steps"], "ok" if ok else
                "beyond one step" if tensor["type"] in ("int8", "uint8") else "FAIL"))
            for note in notes:
                print("    " + note)
        if int8_broken:
            # Rounding that differs by one step compounds through later
            # operators; what counts is whether any operator, given the
            # runtime's own inputs, is more than a step off.
            broken, count = operators_beyond(args, engine_command, model, paths, work)
            for index, code, steps in broken:
                print("    operator %d (builtin code %d) alone: %s" % (index, code, steps))
            if broken:
                print("    beyond one step from operator %d" % broken[0][0])
                passed = False
            else:
                print("    each of the %d operators alone is within one step" % count)
    return passed


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--engine", required=True)
    parser.add_argument("--modules", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--node", default="node")
    parser.add_argument("--gpu", help="the directory of the GPU kernel sources")
    parser.add_argument("--photo")
    parser.add_argument("--root", help="model names are shown relative to it")
    parser.add_argument("--relative", type=float, default=RELATIVE,
                        help="the float32 bound (default %g)" % RELATIVE)
    parser.add_argument("models", nargs="+")
    args = parser.parse_args(argv)
    args.script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_litert.mjs")
    if not os.path.isdir(os.path.join(args.modules, "@litertjs", "core")):
        print("the format's runtime is not installed under %s" % args.modules)
        return 77
    print("| model | back end | input | output | type | max abs | max rel | int8 steps | |")
    print("|---|---|---|---|---|---|---|---|---|")
    passed, checked = True, 0
    for model in args.models:
        if not os.path.exists(model):
            # A fetched model is absent when its package could not be fetched.
            print("| %s | not built |" % model)
            continue
        checked += 1
        try:
            # Seeded per model: a model's inputs do not depend on the others run.
            rng = np.random.default_rng([SEED, zlib.crc32(os.path.basename(model).encode())])
            passed &= check_model(args, model, rng)
        except RuntimeError as failure:
            print("| %s | error | %s |" % (model, str(failure).replace("\n", " ")[:2000]))
            passed = False
    if not checked:
        return 77
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
