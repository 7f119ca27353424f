#!/usr/bin/python3
"""The asset-compression workload's textures and meshes.

gen_assets.py <dir> [--fixture]

Writes into <dir>:
- six procedural PBR maps of one television model, JPEG quality 90, RGB:
  tv_basecolor.jpg, tv_normal.jpg (tangent-space normals of a height
  field), tv_ao.jpg, tv_metallic.jpg, tv_opacity.jpg, tv_roughness.jpg;
  SIZE x SIZE pixels (a multiple of 4, as the BC7 codec requires);
- four procedural OBJ meshes with v/vt/vn and triangles "f a/a/a ...",
  coordinates written with "%.6f": craftsman.obj (a figure of capsules),
  drone.obj (a quad-rotor), tv.obj (a television on a stand) and zuk.obj
  (a car body on four wheels), each of 50k to 55k triangles.
--fixture makes 64 x 64 maps and meshes of about 1k triangles instead.
The output depends on nothing but the arguments (fixed seeds)."""
import io
import os
import sys

import numpy as np
from PIL import Image

SEED = 203
SIZE = 1024
FIXTURE_SIZE = 64


# ---------------------------------------------------------------- textures

def value_noise(rng, size, cells):
    """Smooth noise in [0, 1]: a random grid of cells x cells, resized."""
    grid = rng.random((cells, cells), dtype=np.float32)
    image = Image.fromarray(grid, mode="F").resize((size, size), Image.BICUBIC)
    return np.clip(np.asarray(image), 0.0, 1.0)


def fractal(rng, size, octaves=(4, 12, 36, 108)):
    total = np.zeros((size, size), np.float32)
    amplitude, weight = 1.0, 0.0
    for cells in octaves:
        total += amplitude * value_noise(rng, size, min(cells, size))
        weight += amplitude
        amplitude *= 0.55
    return total / weight


def box_blur(a, radius):
    """Mean over a (2 radius + 1) square, edges clamped; separable."""
    for axis in (0, 1):
        padded = np.pad(a, [(radius + 1, radius) if k == axis else (0, 0) for k in (0, 1)],
                        mode="edge")
        sums = np.cumsum(padded, axis=axis, dtype=np.float64)
        n = a.shape[axis]
        hi = np.take(sums, np.arange(2 * radius + 1, 2 * radius + 1 + n), axis=axis)
        lo = np.take(sums, np.arange(0, n), axis=axis)
        a = ((hi - lo) / (2 * radius + 1)).astype(np.float32)
    return a


def panels(size):
    """Masks of the model's UV islands: cabinet, screen, stand and buttons."""
    u = (np.arange(size, dtype=np.float32) + 0.5) / size
    uu, vv = np.meshgrid(u, u)
    screen = (uu > 0.08) & (uu < 0.62) & (vv > 0.08) & (vv < 0.52)
    cabinet = (uu < 0.7) & (vv < 0.6) & ~screen
    stand = (uu > 0.72) & (vv > 0.1) & (vv < 0.9)
    buttons = ((((uu - 0.66) ** 2 + (vv - 0.2) ** 2) < 0.0004)
               | (((uu - 0.66) ** 2 + (vv - 0.3) ** 2) < 0.0004))
    vents = (vv > 0.64) & (vv < 0.94) & (uu < 0.68) & ((np.floor(uu * 64) % 2) == 0)
    return uu, vv, screen, cabinet, stand, buttons, vents


def save_jpeg(path, rgb):
    rgb = np.clip(np.rint(rgb), 0, 255).astype(np.uint8)
    if rgb.ndim == 2:
        rgb = np.repeat(rgb[..., None], 3, axis=2)
    Image.fromarray(rgb, mode="RGB").save(path, "JPEG", quality=90)


def textures(out, size):
    rng = np.random.Generator(np.random.PCG64(SEED))
    uu, vv, screen, cabinet, stand, buttons, vents = panels(size)
    grain = fractal(rng, size)
    fine = value_noise(rng, size, min(size, 256))

    # Height field: bevelled panels, vent grooves, button bumps and grain.
    height = 0.3 * cabinet + 0.1 * screen + 0.5 * stand + 0.6 * buttons - 0.2 * vents
    height = box_blur(height.astype(np.float32), max(1, size // 256))
    # Only broad swells on top of the panels: a normal map carries shape,
    # not per-pixel noise.
    height = height + 0.05 * fractal(rng, size, (4, 12))

    base = np.zeros((size, size, 3), np.float32)
    base[cabinet] = (58, 44, 34)            # walnut veneer
    base[screen] = (18, 22, 26)             # dark glass
    base[stand] = (150, 152, 158)           # brushed aluminium
    base[~(cabinet | screen | stand)] = (90, 90, 96)
    base[buttons] = (200, 170, 60)          # brass
    streaks = np.sin(vv * 180.0 + grain * 12.0) * 0.5 + 0.5
    base *= (0.75 + 0.5 * grain)[..., None]
    base[cabinet] *= (0.85 + 0.3 * streaks[cabinet])[..., None]
    save_jpeg(os.path.join(out, "tv_basecolor.jpg"), base)

    gy, gx = np.gradient(height * size / 32.0)
    normal = np.stack([-gx, -gy, np.ones_like(gx)], axis=2)
    normal /= np.linalg.norm(normal, axis=2, keepdims=True)
    save_jpeg(os.path.join(out, "tv_normal.jpg"), (normal * 0.5 + 0.5) * 255.0)

    blurred = height
    for _ in range(3):  # three box passes approximate a Gaussian
        blurred = box_blur(blurred, max(1, size // 64))
    ao = np.clip(1.0 - 2.5 * np.maximum(blurred - height, 0.0), 0.0, 1.0) * (0.9 + 0.1 * grain)
    save_jpeg(os.path.join(out, "tv_ao.jpg"), ao * 255.0)

    metallic = (stand | buttons).astype(np.float32) * (0.9 + 0.1 * fine)
    save_jpeg(os.path.join(out, "tv_metallic.jpg"), metallic * 255.0)

    opacity = np.where(screen, 0.55 + 0.1 * grain, 1.0)
    opacity = np.where(vents, 0.2, opacity)
    save_jpeg(os.path.join(out, "tv_opacity.jpg"), opacity * 255.0)

    rough = np.where(screen, 0.08, np.where(stand, 0.35, 0.6)) + 0.25 * grain - 0.1
    rough = np.where(buttons, 0.2, rough)
    save_jpeg(os.path.join(out, "tv_roughness.jpg"), np.clip(rough, 0, 1) * 255.0)


# ------------------------------------------------------------------ meshes

class Mesh:
    def __init__(self):
        self.positions, self.uvs, self.normals, self.faces = [], [], [], []
        self.count = 0

    def add_grid(self, position, nu, nv, wrap_u=True):
        """A parametric patch: position(u, v) over [0,1]^2 on (nu+1)(nv+1)
        vertices, two triangles per cell; normals from the surface's
        tangents (falling back to the centroid direction where they vanish)."""
        u = np.linspace(0.0, 1.0, nu + 1)
        v = np.linspace(0.0, 1.0, nv + 1)
        uu, vv = np.meshgrid(u, v, indexing="ij")
        p = position(uu, vv)
        eps = 1e-4
        du = position(uu + eps, vv) - position(uu - eps, vv)
        dv = position(uu, np.clip(vv + eps, 0, 1)) - position(uu, np.clip(vv - eps, 0, 1))
        n = np.cross(du, dv)
        length = np.linalg.norm(n, axis=-1, keepdims=True)
        centre = p.reshape(-1, 3).mean(axis=0)
        outward = p - centre
        outward /= np.maximum(np.linalg.norm(outward, axis=-1, keepdims=True), 1e-12)
        n = np.where(length > 1e-12, n / np.maximum(length, 1e-12), outward)
        self.positions.append(p.reshape(-1, 3))
        self.normals.append(n.reshape(-1, 3))
        self.uvs.append(np.stack([uu, vv], axis=-1).reshape(-1, 2))
        idx = np.arange((nu + 1) * (nv + 1)).reshape(nu + 1, nv + 1) + self.count
        a, b = idx[:-1, :-1], idx[1:, :-1]
        c, d = idx[1:, 1:], idx[:-1, 1:]
        tris = np.concatenate([np.stack([a, b, c], -1).reshape(-1, 3),
                               np.stack([a, c, d], -1).reshape(-1, 3)])
        # Cells at a pole or a closed seam have corners at one position:
        # their zero-area triangles are left out (mesh readers drop them).
        written = np.round(p.reshape(-1, 3), 6)[tris - self.count]
        distinct = ((written[:, 0] != written[:, 1]).any(-1) & (written[:, 1] != written[:, 2]).any(-1)
                    & (written[:, 0] != written[:, 2]).any(-1))
        tris = tris[distinct]
        self.faces.append(tris)
        self.count += (nu + 1) * (nv + 1)

    def triangles(self):
        return sum(len(f) for f in self.faces)

    def write(self, path):
        out = io.StringIO()
        out.write("# procedural mesh\n")
        np.savetxt(out, np.concatenate(self.positions), fmt="v %.6f %.6f %.6f")
        np.savetxt(out, np.concatenate(self.uvs), fmt="vt %.6f %.6f")
        np.savetxt(out, np.concatenate(self.normals), fmt="vn %.6f %.6f %.6f")
        f = np.concatenate(self.faces) + 1
        np.savetxt(out, np.repeat(f, 3, axis=1), fmt="f %d/%d/%d %d/%d/%d %d/%d/%d")
        with open(path, "w", newline="\n") as file:
            file.write(out.getvalue())


def rotation(axis_from, axis_to):
    """The rotation taking unit vector axis_from to axis_to."""
    a = np.asarray(axis_from, float) / np.linalg.norm(axis_from)
    b = np.asarray(axis_to, float) / np.linalg.norm(axis_to)
    v, c = np.cross(a, b), float(np.dot(a, b))
    if c < -0.999999:
        return np.diag([1.0, -1.0, -1.0]) if abs(a[0]) < 0.9 else np.diag([-1.0, 1.0, -1.0])
    k = np.array([[0, -v[2], v[1]], [v[2], 0, -v[0]], [-v[1], v[0], 0]])
    return np.eye(3) + k + k @ k / (1.0 + c)


def capsule(start, end, radius):
    """A capsule from start to end: cylinder with hemispherical caps, v runs
    along the axis (cap, body, cap)."""
    start, end = np.asarray(start, float), np.asarray(end, float)
    length = np.linalg.norm(end - start)
    r = rotation((0, 0, 1), end - start)

    def position(u, v):
        angle = 2.0 * np.pi * u
        t = np.clip(v, 0.0, 1.0) * (np.pi + 2.0)  # cap arc pi/2, body 2, cap pi/2
        polar = np.where(t < np.pi / 2, t, np.where(t < np.pi / 2 + 2.0, np.pi / 2,
                                                    t - 2.0))
        z = np.where(t < np.pi / 2, -np.cos(t) * radius,
                     np.where(t < np.pi / 2 + 2.0, (t - np.pi / 2) / 2.0 * length,
                              length - np.cos(polar) * radius))
        ring = np.sin(polar) * radius
        local = np.stack([ring * np.cos(angle), ring * np.sin(angle), z], -1)
        return local @ r.T + start
    return position


def ellipsoid(centre, radii, squareness=1.0):
    """A superellipsoid: exponents below 1 square it off."""
    centre, radii = np.asarray(centre, float), np.asarray(radii, float)

    def spow(x, e):
        return np.sign(x) * np.abs(x) ** e

    def position(u, v):
        angle = 2.0 * np.pi * u
        polar = np.pi * np.clip(v, 0.0, 1.0)
        x = spow(np.sin(polar), squareness) * spow(np.cos(angle), squareness)
        y = spow(np.sin(polar), squareness) * spow(np.sin(angle), squareness)
        z = spow(np.cos(polar), squareness)
        return np.stack([x, y, z], -1) * radii + centre
    return position


def torus(centre, axis, major, minor):
    r = rotation((0, 0, 1), axis)
    centre = np.asarray(centre, float)

    def position(u, v):
        a, b = 2.0 * np.pi * u, 2.0 * np.pi * v
        ring = major + minor * np.cos(b)
        local = np.stack([ring * np.cos(a), ring * np.sin(a), minor * np.sin(b)], -1)
        return local @ r.T + centre
    return position


def craftsman(scale):
    m = Mesh()
    n = lambda k: max(3, int(round(k * scale)))
    m.add_grid(capsule((0, 0, 0.9), (0, 0, 1.4), 0.22), n(96), n(80))        # torso
    m.add_grid(ellipsoid((0, 0, 1.75), (0.14, 0.16, 0.18)), n(80), n(64))     # head
    for side in (-1, 1):
        m.add_grid(capsule((side * 0.12, 0, 0.85), (side * 0.14, 0.02, 0.05), 0.08), n(64), n(64))
        m.add_grid(capsule((side * 0.28, 0, 1.4), (side * 0.5, 0.15, 0.95), 0.06), n(48), n(56))
        m.add_grid(capsule((side * 0.5, 0.15, 0.95), (side * 0.55, 0.35, 0.9), 0.05), n(48), n(48))
    m.add_grid(ellipsoid((0.58, 0.4, 0.9), (0.06, 0.1, 0.03), 0.4), n(48), n(32))  # tool
    return m


def drone(scale):
    m = Mesh()
    n = lambda k: max(3, int(round(k * scale)))
    m.add_grid(ellipsoid((0, 0, 0), (0.25, 0.18, 0.08), 0.5), n(128), n(96))  # body
    for k, (x, y) in enumerate(((1, 1), (1, -1), (-1, 1), (-1, -1))):
        tip = (0.45 * x, 0.45 * y, 0.02)
        m.add_grid(capsule((0.1 * x, 0.1 * y, 0), tip, 0.025), n(40), n(48))
        m.add_grid(capsule(tip, (tip[0], tip[1], 0.09), 0.035), n(40), n(24))  # motor
        m.add_grid(torus((tip[0], tip[1], 0.1), (0, 0, 1), 0.16, 0.01), n(96), n(16))
        blade = ellipsoid((tip[0], tip[1], 0.1), (0.15, 0.02, 0.004), 0.6)
        m.add_grid(blade, n(64), n(24))
    m.add_grid(ellipsoid((0, 0, -0.1), (0.06, 0.06, 0.05)), n(48), n(32))    # camera
    return m


def tv(scale):
    m = Mesh()
    n = lambda k: max(3, int(round(k * scale)))
    m.add_grid(ellipsoid((0, 0, 0.75), (0.6, 0.05, 0.36), 0.15), n(192), n(128))  # cabinet
    m.add_grid(ellipsoid((0, -0.045, 0.77), (0.52, 0.012, 0.3), 0.1), n(128), n(64))  # screen
    m.add_grid(capsule((0, 0.02, 0.4), (0, 0.02, 0.1), 0.04), n(48), n(48))    # neck
    m.add_grid(ellipsoid((0, 0.02, 0.05), (0.3, 0.18, 0.03), 0.3), n(96), n(48))  # foot
    return m


def zuk(scale):
    m = Mesh()
    n = lambda k: max(3, int(round(k * scale)))
    m.add_grid(ellipsoid((0, 0, 0.55), (2.2, 0.85, 0.4), 0.35), n(256), n(128))  # body
    m.add_grid(ellipsoid((-0.2, 0, 0.95), (1.1, 0.75, 0.3), 0.4), n(160), n(64))  # cabin
    for x in (-1.4, 1.4):
        for y in (-0.85, 0.85):
            m.add_grid(torus((x, y, 0.35), (0, 1, 0), 0.25, 0.1), n(80), n(32))
            m.add_grid(ellipsoid((x, y, 0.35), (0.2, 0.05, 0.2)), n(40), n(24))  # hub
    return m


def meshes(out, scale):
    # The factors bring every full-size mesh to just over 50k triangles.
    for name, build, factor in (("craftsman", craftsman, 0.9), ("drone", drone, 0.83),
                                ("tv", tv, 0.81), ("zuk", zuk, 0.675)):
        build(scale * factor).write(os.path.join(out, name + ".obj"))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    fixture = "--fixture" in sys.argv[1:]
    if len(args) != 1:
        sys.exit(__doc__)
    out = args[0]
    os.makedirs(out, exist_ok=True)
    textures(out, FIXTURE_SIZE if fixture else SIZE)
    meshes(out, 0.15 if fixture else 1.0)


if __name__ == "__main__":
    main()
