#!/usr/bin/python3
"""The path tracer's scene: a stylised car on a textured floor, and its sky.

gen_scene.py <out dir>            the workload's scene
gen_scene.py <out dir> --fixture  small test scenes and malformed files

The scene is built in the renderer's Z-up frame and written Y-up, as the
importer expects: a Z-up point (X, Y, Z) is stored as (X, Z, -Y), which the
importer's (x, -z, y) turns back. The car (a rounded body, a cabin, four
wheels with chequered rims and two emissive headlights) sits near X 0..2,
Y 0..3, Z 0..1.4 on a chequered floor. Files:

  bmw27_with_floor.obj   the mesh; its materials in the two files below
  bmw27_car.mtl          paint (metallic), glass (Ni, Tf), tyre, rim and
                         headlight (Ke > 1)
  bmw27_floor.mtl        floor; it shares checker.png with the rims
  checker.png            the chequer texture
  pathtracer_sky.png     a 1024x512 equirectangular sky with a sun disc

Fixture mode writes small/ (the same scene at a few hundred triangles),
plain/ (a scene without textures) and malformed/ (one broken scene per
file, each <name>.obj). Every number comes from fixed values and a seeded
generator, so each run writes the same bytes."""
import math
import os
import sys

import numpy as np
from PIL import Image

SEED = 505


class Mesh:
    """OBJ text in the making: Z-up geometry written Y-up."""

    def __init__(self):
        self.v, self.vt, self.vn = [], [], []
        self.groups = []  # (name, material, faces); a face is 3 (v, vt, vn) triples, 1-based

    def add(self, name, material, points, uvs, normals, triangles):
        """points, normals: (n, 3) Z-up; uvs: (n, 2); triangles: (m, 3) 0-based."""
        base_v, base_t, base_n = len(self.v), len(self.vt), len(self.vn)
        for p in points:
            self.v.append((p[0], p[2], -p[1]))
        for n in normals:
            self.vn.append((n[0], n[2], -n[1]))
        self.vt.extend(uvs)
        faces = [tuple((base_v + i + 1, base_t + i + 1, base_n + i + 1) for i in t) for t in triangles]
        self.groups.append((name, material, faces))

    def triangle_count(self):
        return sum(len(f) for _, _, f in self.groups)

    def text(self, mtllibs, normals=True, uvs=True):
        out = ["# path tracer scene, Y-up\n"]
        out += ["mtllib %s\n" % m for m in mtllibs]
        out += ["v %.6f %.6f %.6f\n" % tuple(p) for p in self.v]
        if uvs:
            out += ["vt %.6f %.6f\n" % tuple(t) for t in self.vt]
        if normals:
            out += ["vn %.6f %.6f %.6f\n" % tuple(n) for n in self.vn]
        for name, material, faces in self.groups:
            out.append("o %s\nusemtl %s\n" % (name, material))
            for f in faces:
                if normals and uvs:
                    out.append("f %d/%d/%d %d/%d/%d %d/%d/%d\n" % tuple(i for c in f for i in c))
                elif normals:
                    out.append("f %d//%d %d//%d %d//%d\n" % tuple(i for c in f for i in (c[0], c[2])))
                else:
                    out.append("f %d %d %d\n" % tuple(c[0] for c in f))
        return "".join(out)


def spow(x, e):
    return np.sign(x) * np.abs(x) ** e


def superellipsoid(center, radii, e, segments, rings):
    """A rounded box: rings between the poles, a fan at each pole."""
    cx, cy, cz = center
    rx, ry, rz = radii
    theta = np.linspace(-math.pi / 2, math.pi / 2, rings + 1)[1:-1]
    phi = np.linspace(0.0, 2 * math.pi, segments, endpoint=False)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    ct, st, cp, sp = np.cos(t), np.sin(t), np.cos(p), np.sin(p)
    pts = np.stack([cx + rx * spow(ct, e) * spow(cp, e), cy + ry * spow(ct, e) * spow(sp, e),
                    cz + rz * spow(st, e)], axis=-1).reshape(-1, 3)
    nrm = np.stack([spow(ct, 2 - e) * spow(cp, 2 - e) / rx, spow(ct, 2 - e) * spow(sp, 2 - e) / ry,
                    spow(st, 2 - e) / rz], axis=-1).reshape(-1, 3)
    uv = np.stack([p / (2 * math.pi), t / math.pi + 0.5], axis=-1).reshape(-1, 2)
    pts = np.vstack([pts, [[cx, cy, cz - rz], [cx, cy, cz + rz]]])
    nrm = np.vstack([nrm, [[0, 0, -1], [0, 0, 1]]])
    uv = np.vstack([uv, [[0.5, 0.0], [0.5, 1.0]]])
    nrm /= np.linalg.norm(nrm, axis=1, keepdims=True)
    tris = []
    n_rings = rings - 1
    for j in range(n_rings - 1):
        for i in range(segments):
            a, b = j * segments + i, j * segments + (i + 1) % segments
            c, d = a + segments, b + segments
            tris += [(a, b, d), (a, d, c)]
    bottom, top = n_rings * segments, n_rings * segments + 1
    last = (n_rings - 1) * segments
    for i in range(segments):
        tris.append((bottom, (i + 1) % segments, i))
        tris.append((top, last + i, last + (i + 1) % segments))
    return pts, uv, nrm, np.array(tris)


def torus_x(center, major, minor, segments, rings):
    """A tyre: a torus around an axis parallel to X."""
    cx, cy, cz = center
    u = np.linspace(0, 2 * math.pi, segments, endpoint=False)
    w = np.linspace(0, 2 * math.pi, rings, endpoint=False)
    uu, ww = np.meshgrid(u, w, indexing="ij")
    radial = np.stack([np.zeros_like(uu), np.cos(uu), np.sin(uu)], axis=-1)
    axis = np.array([1.0, 0.0, 0.0])
    nrm = (np.cos(ww)[..., None] * radial + np.sin(ww)[..., None] * axis).reshape(-1, 3)
    pts = (np.array(center) + major * radial).reshape(-1, 3) + minor * nrm
    uv = np.stack([uu / (2 * math.pi), ww / (2 * math.pi)], axis=-1).reshape(-1, 2)
    tris = []
    for i in range(segments):
        for j in range(rings):
            a, b = i * rings + j, i * rings + (j + 1) % rings
            c, d = ((i + 1) % segments) * rings + j, ((i + 1) % segments) * rings + (j + 1) % rings
            tris += [(a, c, d), (a, d, b)]
    return pts, uv, nrm, np.array(tris)


def disc_x(center, radius, outward, segments):
    """A rim: a disc facing +X (outward 1) or -X (outward -1)."""
    cx, cy, cz = center
    a = np.linspace(0, 2 * math.pi, segments, endpoint=False)
    pts = np.vstack([[center], np.stack([np.full_like(a, cx), cy + radius * np.cos(a), cz + radius * np.sin(a)], 1)])
    uv = np.vstack([[[0.5, 0.5]], np.stack([0.5 + 0.5 * np.cos(a), 0.5 + 0.5 * np.sin(a)], 1)])
    nrm = np.tile([outward, 0.0, 0.0], (segments + 1, 1))
    tris = []
    for i in range(segments):
        j, k = 1 + i, 1 + (i + 1) % segments
        tris.append((0, j, k) if outward > 0 else (0, k, j))
    return pts, uv, nrm, np.array(tris)


def floor(x0, x1, y0, y1, cells):
    xs, ys = np.linspace(x0, x1, cells + 1), np.linspace(y0, y1, cells + 1)
    gx, gy = np.meshgrid(xs, ys, indexing="ij")
    pts = np.stack([gx, gy, np.zeros_like(gx)], -1).reshape(-1, 3)
    uv = np.stack([(gx - x0) / (x1 - x0), (gy - y0) / (y1 - y0)], -1).reshape(-1, 2)
    nrm = np.tile([0.0, 0.0, 1.0], (len(pts), 1))
    tris = []
    for i in range(cells):
        for j in range(cells):
            a, b, c, d = i * (cells + 1) + j, i * (cells + 1) + j + 1, (i + 1) * (cells + 1) + j, (i + 1) * (cells + 1) + j + 1
            tris += [(a, c, d), (a, d, b)]
    return pts, uv, nrm, np.array(tris)


def build_scene(detail):
    """detail 1.0 gives the workload's scene; smaller values a coarse copy."""
    def n(x, least):
        return max(least, int(round(x * detail)))

    m = Mesh()
    m.add("body", "paint", *superellipsoid((1.0, 1.5, 0.58), (0.8, 1.5, 0.38), 0.35, n(200, 8), n(100, 4)))
    m.add("cabin", "glass", *superellipsoid((1.0, 1.35, 0.9), (0.62, 0.85, 0.32), 0.5, n(120, 8), n(60, 4)))
    for x, outward in ((0.22, -1.0), (1.78, 1.0)):
        for y in (0.6, 2.4):
            m.add("tyre", "tyre", *torus_x((x, y, 0.34), 0.24, 0.1, n(64, 6), n(24, 4)))
            m.add("rim", "rim", *disc_x((x + 0.06 * outward, y, 0.34), 0.22, outward, n(32, 6)))
    for x in (0.45, 1.55):
        m.add("headlight", "headlight", *superellipsoid((x, 0.03, 0.62), (0.14, 0.05, 0.07), 0.6, n(32, 6), n(16, 4)))
    m.add("floor", "floor", *floor(-12.0, 14.0, -10.0, 16.0, n(16, 2)))
    return m


CAR_MTL = """# the car
newmtl paint
Kd 0.55 0.04 0.04
Ks 0.9 0.9 0.9
Pr 0.2
Pm 0.85

newmtl glass
Kd 0.05 0.05 0.06
Ks 1 1 1
Pr 0.02
Ni 1.5
Tf 0.8 0.85 0.9
d 0.3

newmtl tyre
Kd 0.03 0.03 0.03
Pr 0.9

newmtl rim
Kd 0.9 0.9 0.9
Pr 0.3
Pm 1.0
map_Kd checker.png

newmtl headlight
Kd 1 1 0.9
Ke 12 11.5 10
"""

FLOOR_MTL = """# the floor
newmtl floor
Kd 0.8 0.8 0.8
Pr 0.7
map_Kd checker.png
"""


def checker(size, square, rng):
    y, x = np.mgrid[0:size, 0:size]
    dark = ((x // square + y // square) % 2).astype(bool)
    grey = np.where(dark, 70, 200).astype(np.int16) + rng.integers(-6, 7, size=(size, size))
    rgb = np.stack([grey, grey, grey + 10], -1).clip(0, 255).astype(np.uint8)
    return Image.fromarray(rgb, "RGB")


def sky(width, height, rng):
    """Equirectangular: column = azimuth 0..360, row = elevation 90..-90."""
    az = (np.arange(width) + 0.5) / width * 2 * math.pi
    el = math.pi / 2 - (np.arange(height) + 0.5) / height * math.pi
    a, e = np.meshgrid(az, el)
    d = np.stack([np.cos(e) * np.cos(a), np.cos(e) * np.sin(a), np.sin(e)], -1)
    up = np.clip(np.sin(e), 0, 1)[..., None]
    zenith, horizon, ground = np.array([40, 90, 185.0]), np.array([205, 222, 240.0]), np.array([92, 86, 80.0])
    colour = np.where(np.sin(e)[..., None] >= 0, horizon + (zenith - horizon) * up ** 0.5, ground)
    sun_az, sun_el = math.radians(40), math.radians(35)
    sun = np.array([math.cos(sun_el) * math.cos(sun_az), math.cos(sun_el) * math.sin(sun_az), math.sin(sun_el)])
    angle = np.degrees(np.arccos(np.clip(d @ sun, -1, 1)))[..., None]
    glow = np.exp(-angle / 6.0) * 60
    colour = colour + glow
    colour = np.where(angle < 2.5, np.array([255, 250, 232.0]), colour)
    colour = colour + rng.uniform(-1.0, 1.0, size=colour.shape)  # against banding
    return Image.fromarray(colour.round().clip(0, 255).astype(np.uint8), "RGB")


def write(path, text, mode="w"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(text)


def write_scene(out, detail, checker_size, sky_size, rng):
    mesh = build_scene(detail)
    write(os.path.join(out, "bmw27_with_floor.obj"), mesh.text(["bmw27_car.mtl", "bmw27_floor.mtl"]))
    write(os.path.join(out, "bmw27_car.mtl"), CAR_MTL)
    write(os.path.join(out, "bmw27_floor.mtl"), FLOOR_MTL)
    checker(checker_size, checker_size // 16, rng).save(os.path.join(out, "checker.png"), optimize=False)
    sky(*sky_size, rng).save(os.path.join(out, "pathtracer_sky.png"), optimize=False)
    return mesh


MALFORMED = {
    # a face naming a vertex that does not exist
    "bad_index": "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 4\n",
    # a pentagon naming a missing vertex (the parser's polygon split)
    "bad_polygon": "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nusemtl m\nf 1 2 3 4 17\n",
    # a relative index before the first vertex
    "bad_relative": "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf -4 -2 -1\n",
    # normal and texture-coordinate indices out of range
    "bad_normal": "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nusemtl m\nf 1//1 2//2 3//1\n",
    "bad_texcoord": "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl m\nf 1/1 2/1 3/3\n",
    # index 0, which the parser refuses
    "zero_index": "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 0 1 2\n",
    # a coordinate beyond single precision
    "infinite_vertex": "mtllib m.mtl\nv 0 0 0\nv 1e39 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n",
    # nothing to render
    "no_faces": "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n",
    "degenerate_face": "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nusemtl m\nf 1 2\n",
    "no_materials": "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
    # missing material library and texture
    "missing_mtl": "mtllib absent.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
    "missing_texture": "mtllib broken.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl broken\nf 1 2 3\n",
    "unsupported_texture": "mtllib odd.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl odd\nf 1 2 3\n",
}


def write_fixtures(out, rng):
    small = write_scene(os.path.join(out, "small"), 0.08, 32, (64, 32), rng)
    assert 100 <= small.triangle_count() <= 900, small.triangle_count()
    plain = build_scene(0.05)
    write(os.path.join(out, "plain", "scene.obj"), plain.text(["plain.mtl"], normals=False, uvs=False))
    write(os.path.join(out, "plain", "plain.mtl"),
          "".join(line for line in (CAR_MTL + FLOOR_MTL).splitlines(True) if not line.startswith("map_")))
    bad = os.path.join(out, "malformed")
    for name, text in MALFORMED.items():
        write(os.path.join(bad, name + ".obj"), text)
    write(os.path.join(bad, "m.mtl"), "newmtl m\nKd 0.5 0.5 0.5\n")
    write(os.path.join(bad, "broken.mtl"), "newmtl broken\nKd 1 x\nNi\nmap_Kd absent.png\n")
    write(os.path.join(bad, "odd.mtl"), "newmtl odd\nmap_Kd texture.tga\n")
    write(os.path.join(bad, "texture.tga"), "not an image")
    # Seeded noise with an "f" line of huge indices in the middle.
    noise = rng.integers(0, 256, size=2048, dtype=np.uint8).tobytes()
    write(os.path.join(bad, "noise.obj"), noise + b"\nf 70000 2 3\n" + noise, "wb")


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != "--fixture"):
        sys.exit(__doc__)
    out = sys.argv[1]
    rng = np.random.default_rng(SEED)
    if len(sys.argv) == 3:
        write_fixtures(out, rng)
        return
    mesh = write_scene(out, 1.0, 512, (1024, 512), rng)
    assert 30000 <= mesh.triangle_count() <= 80000, mesh.triangle_count()


if __name__ == "__main__":
    main()
