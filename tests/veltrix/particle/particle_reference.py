"""A float64 transcription of the particle simulation, written from the
equations rather than from the C++ code. Usage:
    particle_reference.py <start.json> <result.json> <steps>
Simulates the start state for <steps> steps and compares with the result:
exit 0 when every position and velocity agrees within 1e-3 relative."""
import json
import sys

import numpy as np


def simulate(d, steps):
    p = np.array(d["positions"], dtype=np.float64).reshape(-1, 2)
    v = np.array(d["velocities"], dtype=np.float64).reshape(-1, 2)
    wx, wy = d["world_x"], d["world_y"]
    walls = np.array([wx, wy])
    repel, strength = d["wall_repel"], d["wall_repel_strength"]
    for _ in range(steps):
        diff = p[:, None, :] - p[None, :, :]
        e = (diff ** 2).sum(axis=2)
        near = (e < d["force_squared_radius"]) & (e > 0)
        k = np.zeros_like(e)
        k[near] = d["particle_gravity"] / np.sqrt(e[near])
        f = (diff * k[:, :, None]).sum(axis=1)
        f[:, 1] += d["downward_gravity"]
        low = p < repel
        high = ~low & (p > walls - repel)
        f = np.where(low, f + (repel - p) * strength, f)
        f = np.where(high, f + ((walls - repel) - p) * strength, f)
        v = v * (1 - d["viscosity"]) + f * d["dt"]
        q = p + v * d["dt"]
        below = q < 0
        above = ~below & (q >= walls)
        q = np.where(below, -q, np.where(above, 2 * walls - q, q))
        v = np.where(below | above, -v, v)
        p = q
    return p.ravel(), v.ravel()


def main():
    start = json.load(open(sys.argv[1]))
    result = json.load(open(sys.argv[2]))
    p, v = simulate(start, int(sys.argv[3]))
    ok = True
    for name, ours, theirs in (("positions", p, result["positions"]),
                               ("velocities", v, result["velocities"])):
        theirs = np.array(theirs, dtype=np.float64)
        error = np.abs(theirs - ours) / np.maximum(np.abs(ours), 1e-2)
        worst = int(np.argmax(error))
        print(f"{name}: largest relative error {error[worst]:.3g} at {worst}")
        ok = ok and error[worst] < 1e-3
    sys.exit(0 if ok else 1)


main()
