#!/usr/bin/python3
"""Float64 reference of the HDR merge, range shift and tone mapping.

hdr_reference.py <series dir> <radiance.f32> <tonemapped.u8>

Reads the series' parameters and exposures, merges them at the true shifts
of the sidecar, and compares with the engine's radiance (W x H x 3 float32,
relative error within the series power of two's 2.5e-3) and tone-mapped
bytes (W x H x 3, within 2 levels where the float64 value is not within
half a level of a rounding step). Prints the worst errors; exits 1 on a
mismatch."""
import json
import sys

import numpy as np
from PIL import Image


def main():
    series, radiance_file, tonemapped_file = sys.argv[1:4]
    p = json.load(open(series + "/tree/cpu/hdr/quillora-parameters.json"))
    shifts = json.load(open(series + "/hdr-shifts.json"))["shifts"]
    images = [np.asarray(Image.open(series + "/tree" + name[len("/workload"):]).convert("RGB"),
                         dtype=np.int64) for name in p["images"]]
    h, w, _ = images[0].shape
    curves = np.array(p["camera_response_curves"], dtype=np.float32).astype(np.float64)
    log_t = np.log(np.array(p["exposures"], dtype=np.float32)).astype(np.float64)
    sums = np.zeros((h, w, 3))
    weights = np.zeros((h, w))
    for k, image in enumerate(images):
        dx, dy = shifts[k]
        moved = np.zeros_like(image)
        valid = np.zeros((h, w), bool)
        ys, xs = slice(max(0, dy), min(h, h + dy)), slice(max(0, dx), min(w, w + dx))
        moved[ys, xs] = image[max(0, -dy):min(h, h - dy), max(0, -dx):min(w, w - dx)]
        valid[ys, xs] = True
        level = (54 * moved[..., 0] + 183 * moved[..., 1] + 19 * moved[..., 2]) >> 8
        weight = np.where(valid, level, 0).astype(np.float64)
        weights += weight
        for c in range(3):
            sums[..., c] += (curves[c][moved[..., c]] - log_t[k]) * weight
    merged = np.where(weights[..., None] > 0.5, np.exp(sums / np.maximum(weights, 1e-30)[..., None]),
                      sums)
    merged -= merged.min()

    got = np.fromfile(radiance_file, dtype=np.float32).reshape(h, w, 3).astype(np.float64)
    relative = np.abs(got - merged) / np.maximum(merged, 1e-6)
    ok = np.all((relative < 2.5e-3) | (np.abs(got - merged) < 1e-5))

    # Tone mapping on the engine's radiance, so only its own error counts.
    r, g, b = got[..., 0], got[..., 1], got[..., 2]
    lum = 0.2125 * r + 0.7154 * g + 0.0721 * b
    mean_lum = lum.mean()
    means = got.reshape(-1, 3).mean(axis=0)
    tm = p["tonemapping"]
    k = np.exp(-tm["intensity"])
    ca, la, contrast = tm["chromatic_adaptation"], tm["light_adaptation"], tm["contrast"]
    expected = np.zeros((h, w, 3))
    for c in range(3):
        global_c = ca * means[c] + (1 - ca) * mean_lum
        local_c = ca * got[..., c] + (1 - ca) * lum
        adaptation = global_c + la * (local_c - global_c)
        denominator = got[..., c] + np.power(np.abs(k * adaptation), contrast)
        expected[..., c] = np.where(denominator > 0, got[..., c] * 255.0 / denominator, 0.0)
    bytes_ = np.fromfile(tonemapped_file, dtype=np.uint8).reshape(h, w, 3).astype(np.int64)
    byte_error = np.abs(bytes_ - np.floor(expected))
    ok = ok and np.all(byte_error <= 2)
    print("radiance relative error %.3g, byte error %d" % (relative.max(), byte_error.max()))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
