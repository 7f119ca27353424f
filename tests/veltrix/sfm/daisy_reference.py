#!/usr/bin/python3
"""Float64 reference of the DAISY recipe of src/kits/daisy.

daisy_reference.py <raw grey bytes> <width> <height> <y,x> ...

Prints one line of 200 descriptor values per position."""
import math
import sys

import numpy as np

PRESMOOTH = [0.00026386508, 0.10645077, 0.78657067, 0.10645077, 0.00026386508]
RADIUS, RINGS, ANGLES, BINS = 15.0, 3, 8, 8


def gaussian(sigma):
    size = int(5.0 * sigma) | 1
    size = max(size, 3)
    x = np.arange(size) - (size - 1) // 2
    taps = np.exp(-x * x / (2.0 * sigma * sigma))
    return taps / taps.sum()


def smooth(plane, taps):
    half = len(taps) // 2
    h, w = plane.shape
    padded = np.pad(plane, ((0, 0), (half, half)), mode="edge")
    rows = sum(t * padded[:, k:k + w] for k, t in enumerate(taps))
    padded = np.pad(rows, ((half, half), (0, 0)), mode="edge")
    return sum(t * padded[k:k + h, :] for k, t in enumerate(taps))


def cube(image):
    plane = smooth(image, np.array(PRESMOOTH, np.float64))
    padded = np.pad(plane, 1, mode="edge")
    dx = 0.5 * (padded[1:-1, 2:] - padded[1:-1, :-2])
    dy = 0.5 * (padded[2:, 1:-1] - padded[:-2, 1:-1])
    sigmas = [(c + 1) * RADIUS / (2 * RINGS) for c in range(RINGS)]
    initial = gaussian(math.sqrt(1.6 ** 2 - 0.5 ** 2))
    levels = [np.zeros(image.shape + (BINS,)) for _ in range(RINGS)]
    for l in range(BINS):
        theta = 2 * math.pi * l / BINS
        layer = np.maximum(0.0, math.cos(theta) * dx + math.sin(theta) * dy)
        layer = smooth(layer, initial)
        previous = 0.0
        for c in range(RINGS):
            layer = smooth(layer, gaussian(math.sqrt(sigmas[c] ** 2 - previous ** 2)))
            previous = sigmas[c]
            levels[c][:, :, l] = layer
    return levels


def sample(level, y, x):
    h, w, _ = level.shape
    if not (0 <= y <= h - 1 and 0 <= x <= w - 1):
        return np.zeros(BINS)
    y0, x0 = int(y), int(x)
    y1, x1 = min(y0 + 1, h - 1), min(x0 + 1, w - 1)
    fy, fx = y - y0, x - x0
    return ((1 - fy) * (1 - fx) * level[y0, x0] + (1 - fy) * fx * level[y0, x1] +
            fy * (1 - fx) * level[y1, x0] + fy * fx * level[y1, x1])


def descriptor(levels, y, x):
    sigmas = [(c + 1) * RADIUS / (2 * RINGS) for c in range(RINGS)]
    histograms = [sample(levels[0], y, x)]
    for r in range(1, RINGS + 1):
        wanted = r * RADIUS / (2 * RINGS)
        level = min(range(RINGS), key=lambda c: (abs(sigmas[c] - wanted), c))
        for t in range(ANGLES):
            theta = 2 * math.pi * t / ANGLES
            gy = r * RADIUS / RINGS * math.sin(theta)
            gx = r * RADIUS / RINGS * math.cos(theta)
            histograms.append(sample(levels[level], y + gy, x + gx))
    out = []
    for h in histograms:
        norm = np.linalg.norm(h)
        out.extend(h / norm if norm > 0 else h)
    return out


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    image = np.fromfile(path, np.uint8).reshape(height, width).astype(np.float64) / 255.0
    levels = cube(image)
    for arg in sys.argv[4:]:
        y, x = (float(v) for v in arg.split(","))
        print(" ".join("%.9g" % v for v in descriptor(levels, y, x)))


if __name__ == "__main__":
    main()
