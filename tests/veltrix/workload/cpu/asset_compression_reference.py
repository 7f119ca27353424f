#!/usr/bin/python3
"""Independent checks of the asset-compression workload's outputs.

asset_compression_reference.py <dir>

<dir>/manifest holds one line per output:
  bc7 <name> <width> <height>   <name>.bc7 (blocks), <name>.ours (our
                                decode, RGBA), <name>.source (RGBA)
  astc <name> <width> <height>  <name>.ours (our decode), <name>.source
  draco <name>                  <name>.drc and <name>.obj (the source)
BC7 blocks get a DDS header and are decoded by Pillow: the pixels must equal
ours exactly, and PSNR over R, G, B against the source must reach 35 dB.
ASTC decodes must reach 30 dB. Draco data is decoded by draco_decoder: the
face count must equal the source's, and every position must lie within one
11-bit quantisation step of a source position. Prints one line per output;
exits 1 when any check fails."""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

BC7_FLOOR = 35.0
ASTC_FLOOR = 30.0
POSITION_BITS = 11


def rgba(path, width, height):
    return np.fromfile(path, np.uint8).reshape(height, width, 4)


def psnr(a, b):
    error = np.mean((a[..., :3].astype(np.float64) - b[..., :3].astype(np.float64)) ** 2)
    return float("inf") if error == 0 else 10.0 * np.log10(255.0 ** 2 / error)


def dds_bc7(blocks, width, height):
    """A DDS file with the DX10 extension header, format BC7_UNORM (98)."""
    pixel_format = struct.pack("<II4sIIIII", 32, 0x4, b"DX10", 0, 0, 0, 0, 0)
    header = struct.pack("<IIIIIII44s", 124, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000, height, width,
                         len(blocks), 0, 1, b"\0" * 44)
    header += pixel_format + struct.pack("<IIIII", 0x1000, 0, 0, 0, 0)
    dx10 = struct.pack("<IIIII", 98, 3, 0, 1, 0)
    return b"DDS " + header + dx10 + blocks


def check_bc7(d, name, width, height):
    blocks = open(os.path.join(d, name + ".bc7"), "rb").read()
    path = os.path.join(d, name + ".dds")
    with open(path, "wb") as f:
        f.write(dds_bc7(blocks, width, height))
    theirs = np.asarray(Image.open(path).convert("RGBA"))
    ours = rgba(os.path.join(d, name + ".ours"), width, height)
    source = rgba(os.path.join(d, name + ".source"), width, height)
    if not np.array_equal(theirs, ours):
        diff = np.argwhere(theirs != ours)[0]
        return f"Pillow's decode differs at {tuple(diff)}"
    q = psnr(ours, source)
    return None if q >= BC7_FLOOR else f"PSNR {q:.2f} dB below {BC7_FLOOR}"


def check_astc(d, name, width, height):
    ours = rgba(os.path.join(d, name + ".ours"), width, height)
    source = rgba(os.path.join(d, name + ".source"), width, height)
    q = psnr(ours, source)
    return None if q >= ASTC_FLOOR else f"PSNR {q:.2f} dB below {ASTC_FLOOR}"


def obj_positions_and_faces(path):
    positions, faces = [], 0
    with open(path) as f:
        for line in f:
            if line.startswith("v "):
                positions.append([float(x) for x in line.split()[1:4]])
            elif line.startswith("f "):
                faces += 1
    return np.array(positions), faces


def check_draco(d, name):
    source, source_faces = obj_positions_and_faces(os.path.join(d, name + ".obj"))
    with tempfile.TemporaryDirectory() as scratch:
        decoded_path = os.path.join(scratch, "decoded.obj")
        run = subprocess.run(["draco_decoder", "-i", os.path.join(d, name + ".drc"), "-o",
                              decoded_path], capture_output=True, text=True)
        if run.returncode != 0:
            return "draco_decoder failed: " + run.stdout + run.stderr
        decoded, faces = obj_positions_and_faces(decoded_path)
    if faces != source_faces:
        return f"{faces} faces, source has {source_faces}"
    low = source.min(axis=0)
    step = float((source.max(axis=0) - low).max()) / ((1 << POSITION_BITS) - 1)
    # Both sets on the quantisation grid; a decoded position may round to a
    # neighbour of its source's cell.
    cells = 1 << (POSITION_BITS + 2)

    def keys(points):
        q = np.rint((points - low) / step).astype(np.int64) + 2
        return (q[:, 0] * cells + q[:, 1]) * cells + q[:, 2]

    source_keys = np.unique(keys(source))
    decoded_q = keys(decoded)
    found = np.zeros(len(decoded_q), bool)
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            for dz in (-1, 0, 1):
                found |= np.isin(decoded_q + (dx * cells + dy) * cells + dz, source_keys)
    if not found.all():
        return f"{int((~found).sum())} of {len(found)} positions off the source by over a step"
    return None


def main():
    d = sys.argv[1]
    failed = False
    for line in open(os.path.join(d, "manifest")):
        fields = line.split()
        if fields[0] == "bc7":
            problem = check_bc7(d, fields[1], int(fields[2]), int(fields[3]))
        elif fields[0] == "astc":
            problem = check_astc(d, fields[1], int(fields[2]), int(fields[3]))
        else:
            problem = check_draco(d, fields[1])
        print(fields[1], "ok" if problem is None else problem)
        failed |= problem is not None
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
