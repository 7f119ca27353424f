"""The ray tracer's room: a closed, furnished living room, Z-up, in metres.

Everything is modelled here from fixed numbers (seeded jitter only), with
the tessellation a modelled interior has: rounded cushions and fabric,
turned legs and lamps, a shelf of books, plank flooring, curtains, a plant.
The room is closed on all six sides, so no path leaves it: daylight comes
through the window from the sky panel beyond it, and the lamps' shades glow.

room_meshes() returns {(shader, smooth): [(points, faces)]}, faces being
lists of vertex index tuples (quads and triangles)."""
import math
import random

import numpy as np

# Inner walls: x in [-X, X], y in [-Y0, Y1], z in [0, H].
X, Y0, Y1, H = 3.2, 4.6, 4.2, 2.75


class Scene:
    def __init__(self):
        self.parts = {}

    def add(self, shader, points, faces, smooth=False):
        self.parts.setdefault((shader, smooth), []).append((np.asarray(points, dtype=np.float64), faces))


def rot_z(points, degrees, about=(0.0, 0.0)):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    p = np.array(points, dtype=np.float64)
    x, y = p[:, 0] - about[0], p[:, 1] - about[1]
    p[:, 0], p[:, 1] = about[0] + c * x - s * y, about[1] + s * x + c * y
    return p


def box(lo, hi):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    pts = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
           (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    faces = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
    return np.array(pts, dtype=np.float64), faces


def grid(fn, nu, nv, wrap_u=False):
    """Surface fn(u, v) over u, v in [0, 1]: points and quads."""
    cols = nu if wrap_u else nu + 1
    us = np.arange(cols) / nu
    vs = np.arange(nv + 1) / nv
    pts = np.array([fn(u, v) for v in vs for u in us], dtype=np.float64)
    faces = []
    for j in range(nv):
        for i in range(nu):
            a = j * cols + i
            b = j * cols + (i + 1) % cols if wrap_u else a + 1
            faces.append((a, b, b + cols, a + cols))
    return pts, faces


def rounded_box(centre, half, exponent=0.25, nu=40, nv=24):
    """A superellipsoid: a box with rounded edges, as cushions and upholstery are."""
    cx, cy, cz = centre
    hx, hy, hz = half

    def sp(c, e):
        return math.copysign(abs(c) ** e, c)

    def fn(u, v):
        theta = math.pi * (0.001 + 0.998 * v)
        phi = 2.0 * math.pi * u
        st = math.sin(theta)
        return (cx + hx * sp(st, exponent) * sp(math.cos(phi), exponent),
                cy + hy * sp(st, exponent) * sp(math.sin(phi), exponent),
                cz + hz * sp(math.cos(theta), exponent))
    return grid(fn, nu, nv, wrap_u=True)


def lathe(profile, segments, centre=(0.0, 0.0, 0.0)):
    """A surface of revolution about z through `centre` of (radius, height) pairs."""
    cx, cy, cz = centre
    pts, faces = [], []
    for r, z in profile:
        for k in range(segments):
            a = 2.0 * math.pi * k / segments
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a), cz + z))
    for j in range(len(profile) - 1):
        for k in range(segments):
            a, b = j * segments + k, j * segments + (k + 1) % segments
            faces.append((a, b, b + segments, a + segments))
    return np.array(pts, dtype=np.float64), faces


def cylinder(base, radius, height, segments=24, rings=1):
    profile = [(0.0, 0.0)] + [(radius, height * i / rings) for i in range(rings + 1)] + [(0.0, height)]
    return lathe(profile, segments, base)


def turned_leg(base, height, r0, r1, segments=20, rings=24):
    """A leg turned on a lathe: tapering with two beads."""
    profile = [(0.0, 0.0)]
    for i in range(rings + 1):
        t = i / rings
        r = r0 + (r1 - r0) * t + 0.006 * math.exp(-((t - 0.15) / 0.04) ** 2) + 0.005 * math.exp(-((t - 0.85) / 0.04) ** 2)
        profile.append((r, height * t))
    profile.append((0.0, height))
    return lathe(profile, segments, base)


def floor_planks(scene, rng):
    width, length, gap = 0.14, 1.4, 0.003
    y = -Y0
    row = 0
    while y < Y1 - 1e-6:
        y1 = min(Y1, y + width)
        x = -X - rng.uniform(0.0, length)
        while x < X:
            x0, x1 = max(-X, x), min(X, x + length)
            if x1 - x0 > 0.05:
                top = 0.012 + rng.uniform(-0.0006, 0.0006)
                shader = "wood_floor" if (row + int(x * 3)) % 3 else "wood_floor_dark"
                scene.add(shader, *box((x0 + gap, y + gap, 0.0), (x1 - gap, y1 - gap, top)))
            x += length
        y = y1
        row += 1


def walls(scene):
    t = 0.15
    wx0, wx1, wz0, wz1 = -0.9, 0.9, 0.85, 2.25  # window opening in the +x wall, along y
    # Floor slab, ceiling, back and front walls, the left wall whole.
    scene.add("ceiling", *box((-X - t, -Y0 - t, H), (X + t, Y1 + t, H + t)))
    scene.add("walls", *box((-X - t, -Y0 - t, -t), (X + t, Y1 + t, 0.0)))
    scene.add("walls", *box((-X - t, Y1, 0.0), (X + t, Y1 + t, H)))
    scene.add("walls", *box((-X - t, -Y0 - t, 0.0), (X + t, -Y0, H)))
    scene.add("walls", *box((-X - t, -Y0, 0.0), (-X, Y1, H)))
    # The right wall around the window.
    scene.add("walls", *box((X, -Y0, 0.0), (X + t, wx0, H)))
    scene.add("walls", *box((X, wx1, 0.0), (X + t, Y1, H)))
    scene.add("walls", *box((X, wx0, 0.0), (X + t, wx1, wz0)))
    scene.add("walls", *box((X, wx0, wz1), (X + t, wx1, H)))
    # Sky beyond the window, closing the room.
    scene.add("sky", *box((X + t + 0.3, wx0 - 0.4, wz0 - 0.4), (X + t + 0.35, wx1 + 0.4, wz1 + 0.4)))
    # Frame and mullions.
    f = 0.05
    for (lo, hi) in [((X, wx0, wz0), (X + t, wx0 + f, wz1)), ((X, wx1 - f, wz0), (X + t, wx1, wz1)),
                     ((X, wx0, wz0), (X + t, wx1, wz0 + f)), ((X, wx0, wz1 - f), (X + t, wx1, wz1)),
                     ((X + 0.06, -f / 2, wz0), (X + 0.09, f / 2, wz1)),
                     ((X + 0.06, wx0, 1.55 - f / 2), (X + 0.09, wx1, 1.55 + f / 2)),
                     ((X - 0.22, wx0 - 0.05, wz0 - 0.04), (X, wx1 + 0.05, wz0))]:
        scene.add("trim", *box(lo, hi))
    # Skirting boards and a cornice along every wall.
    for z0, z1, d in ((0.0, 0.1, 0.015), (H - 0.08, H, 0.03)):
        scene.add("trim", *box((-X, -Y0, z0), (-X + d, Y1, z1)))
        scene.add("trim", *box((X - d, -Y0, z0), (X, wx0, z1)))
        scene.add("trim", *box((X - d, wx1, z0), (X, Y1, z1)))
        scene.add("trim", *box((-X, Y1 - d, z0), (X, Y1, z1)))
        scene.add("trim", *box((-X, -Y0, z0), (X, -Y0 + d, z1)))
    # A door in the front wall, behind the camera.
    scene.add("wood", *box((-2.2, -Y0, 0.0), (-1.3, -Y0 + 0.04, 2.05)))
    scene.add("metal", *cylinder((-1.4, -Y0 + 0.04, 1.0), 0.02, 0.06, 16))


def curtains(scene):
    for y0 in (-1.45, 0.95):
        def fn(u, v, y0=y0):
            y = y0 + 0.5 * u
            return (X - 0.12 + 0.035 * math.sin(u * 2 * math.pi * 6) * (0.6 + 0.4 * v),
                    y, 0.35 + 2.05 * v)
        scene.add("curtain", *grid(fn, 96, 48), smooth=True)
    scene.add("metal", *box((X - 0.13, -1.6, 2.42), (X - 0.11, 1.6, 2.44)))


def sofa(scene):
    # Against the left wall, facing +x.
    x0, yc = -X + 0.05, 0.4
    depth, length = 0.95, 2.3
    scene.add("fabric", *rounded_box((x0 + depth / 2, yc, 0.28), (depth / 2, length / 2, 0.16), 0.2, 64, 24), smooth=True)
    for side in (-1, 1):
        scene.add("fabric", *rounded_box((x0 + depth / 2, yc + side * (length / 2 - 0.1), 0.5),
                                         (depth / 2, 0.11, 0.2), 0.25, 48, 32), smooth=True)
    scene.add("fabric", *rounded_box((x0 + 0.12, yc, 0.66), (0.1, length / 2 - 0.18, 0.28), 0.25, 64, 32), smooth=True)
    for k in range(3):
        y = yc - 0.72 + k * 0.72
        scene.add("fabric", *rounded_box((x0 + 0.5, y, 0.5), (0.34, 0.35, 0.08), 0.3, 48, 24), smooth=True)
        scene.add("fabric", *rounded_box((x0 + 0.28, y, 0.8), (0.09, 0.34, 0.22), 0.3, 48, 24), smooth=True)
    for k, (y, shader) in enumerate(((-0.55, "cushion_a"), (0.1, "cushion_b"), (1.2, "cushion_a"))):
        pts, faces = rounded_box((0.0, 0.0, 0.0), (0.06, 0.22, 0.2), 0.45, 40, 24)
        pts = rot_z(pts, 8 * (k - 1)) + np.array([x0 + 0.4, yc + y, 0.78])
        scene.add(shader, pts, faces, smooth=True)
    for y in (yc - 1.0, yc + 1.0):
        for x in (x0 + 0.1, x0 + depth - 0.1):
            scene.add("wood", *turned_leg((x, y, 0.0), 0.12, 0.025, 0.018, 16, 8), smooth=True)


def coffee_table(scene):
    cx, cy = -0.9, 0.4
    scene.add("wood", *rounded_box((cx, cy, 0.42), (0.45, 0.7, 0.022), 0.12, 64, 16), smooth=True)
    scene.add("wood", *box((cx - 0.4, cy - 0.64, 0.16), (cx + 0.4, cy + 0.64, 0.18)))
    for dx in (-0.38, 0.38):
        for dy in (-0.62, 0.62):
            scene.add("wood", *turned_leg((cx + dx, cy + dy, 0.0), 0.4, 0.028, 0.02), smooth=True)
    # A bowl, two mugs and a stack of magazines.
    bowl = [(0.0, 0.0), (0.05, 0.0)] + [(0.05 + 0.1 * math.sin(t * math.pi / 2), 0.09 * (1 - math.cos(t * math.pi / 2)))
                                        for t in np.linspace(0, 1, 16)]
    bowl += [(r - 0.006, z) for r, z in reversed(bowl[2:])]
    scene.add("ceramic", *lathe(bowl, 48, (cx - 0.1, cy + 0.3, 0.442)), smooth=True)
    for k, (dx, dy) in enumerate(((0.2, -0.2), (-0.25, -0.35))):
        mug = [(0.0, 0.0), (0.04, 0.0), (0.042, 0.05), (0.043, 0.095), (0.038, 0.095), (0.037, 0.01), (0.0, 0.01)]
        scene.add("ceramic" if k == 0 else "ceramic_blue", *lathe(mug, 40, (cx + dx, cy + dy, 0.442)), smooth=True)
    for k in range(5):
        pts, faces = box((-0.15, -0.11, 0.0), (0.15, 0.11, 0.006))
        pts = rot_z(pts, 7 * k - 12) + np.array([cx + 0.15, cy + 0.35, 0.442 + 0.0065 * k])
        scene.add("paper" if k % 2 else "cushion_b", pts, faces)


def rug(scene):
    def fn(u, v):
        return (-1.0 + 2.6 * u - 1.3, 0.4 - 1.6 + 3.2 * v, 0.013 + 0.002 * math.sin(u * 40) * math.sin(v * 50))
    scene.add("rug", *grid(fn, 80, 100), smooth=True)


def bookshelf(scene, rng):
    # Along the back wall (y = Y1), at x in [-2.8, -0.6].
    x0, x1, depth = -2.9, -0.7, 0.34
    y1 = Y1 - 0.01
    y0 = y1 - depth
    top = 2.1
    scene.add("wood_dark", *box((x0, y0, 0.0), (x0 + 0.025, y1, top)))
    scene.add("wood_dark", *box((x1 - 0.025, y0, 0.0), (x1, y1, top)))
    scene.add("wood_dark", *box((x0, y1 - 0.01, 0.0), (x1, y1, top)))
    shelves = [0.05, 0.45, 0.85, 1.25, 1.65, 2.075]
    for z in shelves:
        scene.add("wood_dark", *box((x0, y0, z), (x1, y1, z + 0.025)))
    # Divide the middle.
    scene.add("wood_dark", *box(((x0 + x1) / 2 - 0.012, y0, 0.0), ((x0 + x1) / 2 + 0.012, y1, top)))
    book_shaders = ["book_red", "book_blue", "book_green", "book_cream", "book_black", "paper"]
    for z0, z1 in zip(shelves[:-1], shelves[1:]):
        base = z0 + 0.025
        for half in (0, 1):
            x = (x0 + 0.03) if half == 0 else ((x0 + x1) / 2 + 0.015)
            end = ((x0 + x1) / 2 - 0.015) if half == 0 else (x1 - 0.03)
            while x < end - 0.02:
                w = rng.uniform(0.018, 0.05)
                h = rng.uniform(0.2, min(0.34, z1 - base - 0.02))
                d = rng.uniform(0.15, 0.24)
                if x + w > end:
                    break
                if rng.random() < 0.06:
                    x += rng.uniform(0.03, 0.1)
                    continue
                pts, faces = rounded_box((x + w / 2, y1 - 0.02 - d / 2, base + h / 2), (w / 2, d / 2, h / 2), 0.12, 16, 8)
                scene.add(rng.choice(book_shaders), pts, faces, smooth=True)
                x += w + 0.001


def dining(scene):
    cx, cy = 1.6, 2.5
    scene.add("wood", *rounded_box((cx, cy, 0.74), (0.55, 0.85, 0.025), 0.1, 64, 16), smooth=True)
    for dx in (-0.48, 0.48):
        for dy in (-0.78, 0.78):
            scene.add("wood", *turned_leg((cx + dx, cy + dy, 0.0), 0.72, 0.035, 0.024), smooth=True)
    chairs = [((cx - 0.75, cy - 0.35), 0), ((cx - 0.75, cy + 0.35), 0), ((cx + 0.75, cy - 0.35), 180),
              ((cx + 0.75, cy + 0.35), 180), ((cx, cy - 1.15), 90), ((cx, cy + 1.15), 270)]
    for (x, y), facing in chairs:
        parts = []
        parts.append(rounded_box((0.0, 0.0, 0.45), (0.22, 0.22, 0.025), 0.15, 32, 12))
        parts.append(rounded_box((0.03, 0.0, 0.5), (0.18, 0.19, 0.03), 0.3, 32, 16))
        for dx in (-0.19, 0.19):
            for dy in (-0.19, 0.19):
                parts.append(turned_leg((dx, dy, 0.0), 0.44, 0.018, 0.014, 16, 16))
        for dy in (-0.19, 0.19):
            parts.append(turned_leg((-0.19, dy, 0.47), 0.45, 0.016, 0.013, 16, 16))
        for k in range(4):
            parts.append(box((-0.205, -0.17, 0.6 + 0.09 * k), (-0.18, 0.17, 0.63 + 0.09 * k)))
        for k, (pts, faces) in enumerate(parts):
            pts = rot_z(pts, facing) + np.array([x, y, 0.0])
            shader = "fabric_seat" if k == 1 else "wood"
            scene.add(shader, pts, faces, smooth=k < len(parts) - 4)
    # A vase with flowers' stems and a fruit bowl.
    vase = [(0.0, 0.0), (0.05, 0.0)] + [(0.05 + 0.03 * math.sin(t * math.pi), 0.3 * t) for t in np.linspace(0, 1, 24)]
    vase += [(0.02, 0.32), (0.0, 0.32)]
    scene.add("ceramic_blue", *lathe(vase, 48, (cx, cy + 0.2, 0.765)), smooth=True)
    for k in range(9):
        a = 2 * math.pi * k / 9
        scene.add("fruit", *rounded_box((cx + 0.08 * math.cos(a), cy - 0.35 + 0.08 * math.sin(a), 0.81),
                                        (0.04, 0.04, 0.04), 1.0, 24, 16), smooth=True)


def floor_lamp(scene):
    x, y = -2.6, 1.9
    scene.add("metal", *cylinder((x, y, 0.0), 0.16, 0.02, 48), smooth=True)
    scene.add("metal", *cylinder((x, y, 0.02), 0.012, 1.45, 16), smooth=True)
    shade = [(0.11, 0.0), (0.2, -0.3)]
    shade = [(0.11 + (0.2 - 0.11) * t, 1.72 - 0.3 * t) for t in np.linspace(0, 1, 12)]
    scene.add("shade", *lathe(shade, 64, (x, y, 0.0)), smooth=True)
    return (x, y, 1.55)


def desk(scene):
    # A desk under the window's left with a lamp and a monitor.
    cx, cy = 2.75, -2.6
    scene.add("wood", *box((cx - 0.38, cy - 0.7, 0.72), (cx + 0.38, cy + 0.7, 0.75)))
    for dx in (-0.34, 0.34):
        for dy in (-0.66, 0.66):
            scene.add("metal", *cylinder((cx + dx, cy + dy, 0.0), 0.018, 0.72, 16), smooth=True)
    scene.add("black_plastic", *rounded_box((cx + 0.2, cy, 1.05), (0.02, 0.3, 0.19), 0.15, 32, 16), smooth=True)
    scene.add("screen", *box((cx + 0.175, cy - 0.28, 0.88), (cx + 0.179, cy + 0.28, 1.22)))
    scene.add("black_plastic", *cylinder((cx + 0.22, cy, 0.75), 0.02, 0.12, 16), smooth=True)
    scene.add("black_plastic", *box((cx - 0.2, cy - 0.22, 0.75), (cx - 0.05, cy + 0.22, 0.77)))
    scene.add("metal", *cylinder((cx, cy + 0.5, 0.75), 0.07, 0.015, 32), smooth=True)
    scene.add("metal", *cylinder((cx, cy + 0.5, 0.765), 0.008, 0.35, 12), smooth=True)
    shade = [(0.0, 1.16), (0.03, 1.15), (0.07, 1.08), (0.085, 1.04)]
    scene.add("metal", *lathe(shade, 48, (cx - 0.05, cy + 0.5, 0.0)), smooth=True)
    # An office chair.
    scene.add("fabric_seat", *rounded_box((cx - 0.6, cy, 0.48), (0.24, 0.24, 0.05), 0.3, 40, 16), smooth=True)
    scene.add("fabric_seat", *rounded_box((cx - 0.85, cy, 0.85), (0.04, 0.22, 0.28), 0.3, 32, 24), smooth=True)
    scene.add("metal", *cylinder((cx - 0.6, cy, 0.08), 0.025, 0.36, 16), smooth=True)
    for k in range(5):
        pts, faces = box((0.0, -0.015, 0.05), (0.3, 0.015, 0.08))
        scene.add("metal", rot_z(pts, 72 * k) + np.array([cx - 0.6, cy, 0.0]), faces)
        a = math.radians(72 * k)
        scene.add("black_plastic", *rounded_box((cx - 0.6 + 0.3 * math.cos(a), cy + 0.3 * math.sin(a), 0.03),
                                                (0.025, 0.025, 0.025), 1.0, 16, 8), smooth=True)
    return (cx - 0.05, cy + 0.5, 1.0)


def plant(scene, rng):
    x, y = 2.7, 0.0 + 1.4
    pot = [(0.0, 0.0), (0.14, 0.0), (0.19, 0.38), (0.2, 0.4), (0.18, 0.4), (0.17, 0.36), (0.0, 0.36)]
    scene.add("ceramic", *lathe(pot, 64, (x, y, 0.0)), smooth=True)
    scene.add("soil", *cylinder((x, y, 0.3), 0.17, 0.05, 48))
    for k in range(48):
        a = rng.uniform(0, 2 * math.pi)
        tilt = rng.uniform(0.3, 1.1)
        length = rng.uniform(0.35, 0.7)
        width = rng.uniform(0.05, 0.09)

        def fn(u, v, a=a, tilt=tilt, length=length, width=width):
            s = v * length
            across = (u - 0.5) * width * math.sin(math.pi * v) * 2
            out = s * math.sin(tilt)
            up = s * math.cos(tilt) - 0.6 * (s * math.sin(tilt)) ** 2
            curl = 0.02 * (u - 0.5) ** 2 * 8
            return (x + out * math.cos(a) - across * math.sin(a), y + out * math.sin(a) + across * math.cos(a),
                    0.36 + up + curl)
        scene.add("leaf", *grid(fn, 6, 20), smooth=True)


def pictures(scene, rng):
    # Frames on the left wall above the sofa and on the back wall.
    for (yc, zc, w, h) in ((-0.4, 1.65, 0.7, 0.5), (0.55, 1.55, 0.4, 0.55), (1.25, 1.7, 0.5, 0.4)):
        scene.add("wood_dark", *box((-X, yc - w / 2, zc - h / 2), (-X + 0.03, yc + w / 2, zc + h / 2)))
        scene.add("picture", *box((-X + 0.03, yc - w / 2 + 0.05, zc - h / 2 + 0.05), (-X + 0.032, yc + w / 2 - 0.05, zc + h / 2 - 0.05)))
    scene.add("metal", *box((0.2, Y1 - 0.03, 1.2), (1.4, Y1, 1.95)))
    scene.add("picture", *box((0.25, Y1 - 0.032, 1.25), (1.35, Y1 - 0.03, 1.9)))


def ceiling_lamp(scene):
    scene.add("metal", *cylinder((-0.6, 0.4, H - 0.02), 0.05, 0.02, 32), smooth=True)
    scene.add("metal", *cylinder((-0.6, 0.4, H - 0.6), 0.004, 0.58, 8), smooth=True)
    dome = [(0.0, 0.0)] + [(0.28 * math.sin(t), -0.18 * math.cos(t) + 0.18) for t in np.linspace(0.05, math.pi / 2, 24)]
    dome = [(r, z) for r, z in dome]
    scene.add("shade", *lathe(dome, 96, (-0.6, 0.4, H - 0.78)), smooth=True)
    return (-0.6, 0.4, H - 0.72)


def room_meshes():
    rng = random.Random(501)
    scene = Scene()
    floor_planks(scene, rng)
    walls(scene)
    curtains(scene)
    sofa(scene)
    coffee_table(scene)
    rug(scene)
    bookshelf(scene, rng)
    dining(scene)
    lamp = floor_lamp(scene)
    desk_lamp = desk(scene)
    plant(scene, rng)
    pictures(scene, rng)
    pendant = ceiling_lamp(scene)
    return scene.parts, {"floor_lamp": lamp, "desk_lamp": desk_lamp, "pendant": pendant}


SHADERS = """\
  <shader name="wood_floor">
    <texture_coordinate name="tc"/>
    <checker_texture name="grain" color1="0.42 0.27 0.15" color2="0.36 0.22 0.12" scale="37"/>
    <principled_bsdf name="p" roughness="0.32" specular="0.5"/>
    <connect from="tc generated" to="grain vector"/>
    <connect from="grain color" to="p base_color"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="wood_floor_dark">
    <principled_bsdf name="p" base_color="0.3 0.18 0.1" roughness="0.35" specular="0.5"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="walls">
    <diffuse_bsdf name="d" color="0.78 0.75 0.68"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="ceiling">
    <diffuse_bsdf name="d" color="0.85 0.85 0.83"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="trim">
    <principled_bsdf name="p" base_color="0.85 0.85 0.82" roughness="0.25" specular="0.4"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="wood">
    <principled_bsdf name="p" base_color="0.45 0.28 0.14" roughness="0.4" specular="0.5"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="wood_dark">
    <principled_bsdf name="p" base_color="0.2 0.12 0.07" roughness="0.35" specular="0.5"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="fabric">
    <principled_bsdf name="p" base_color="0.22 0.3 0.38" roughness="0.95" specular="0.2"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="fabric_seat">
    <diffuse_bsdf name="d" color="0.5 0.42 0.3"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="cushion_a">
    <diffuse_bsdf name="d" color="0.7 0.45 0.15"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="cushion_b">
    <texture_coordinate name="tc"/>
    <checker_texture name="c" color1="0.75 0.72 0.65" color2="0.3 0.1 0.1" scale="11"/>
    <diffuse_bsdf name="d"/>
    <connect from="tc generated" to="c vector"/>
    <connect from="c color" to="d color"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="rug">
    <texture_coordinate name="tc"/>
    <checker_texture name="c" color1="0.6 0.52 0.4" color2="0.35 0.12 0.1" scale="9"/>
    <diffuse_bsdf name="d"/>
    <connect from="tc generated" to="c vector"/>
    <connect from="c color" to="d color"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="curtain">
    <diffuse_bsdf name="d" color="0.8 0.76 0.62"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="metal">
    <principled_bsdf name="p" base_color="0.8 0.78 0.74" metallic="1" roughness="0.22"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="black_plastic">
    <principled_bsdf name="p" base_color="0.03 0.03 0.03" roughness="0.3" specular="0.5"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="screen">
    <glossy_bsdf name="g" color="0.9 0.9 0.9" roughness="0.05"/>
    <diffuse_bsdf name="d" color="0.01 0.01 0.012"/>
    <mix_closure name="m" fac="0.1"/>
    <connect from="d bsdf" to="m closure1"/>
    <connect from="g bsdf" to="m closure2"/>
    <connect from="m closure" to="output surface"/>
  </shader>
  <shader name="ceramic">
    <principled_bsdf name="p" base_color="0.85 0.83 0.78" roughness="0.12" specular="0.6"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="ceramic_blue">
    <principled_bsdf name="p" base_color="0.1 0.2 0.45" roughness="0.1" specular="0.6"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="paper">
    <diffuse_bsdf name="d" color="0.85 0.83 0.76"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="book_red">
    <principled_bsdf name="p" base_color="0.45 0.06 0.05" roughness="0.6" specular="0.3"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="book_blue">
    <principled_bsdf name="p" base_color="0.05 0.1 0.3" roughness="0.6" specular="0.3"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="book_green">
    <principled_bsdf name="p" base_color="0.08 0.25 0.1" roughness="0.6" specular="0.3"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="book_cream">
    <diffuse_bsdf name="d" color="0.75 0.68 0.5"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="book_black">
    <principled_bsdf name="p" base_color="0.03 0.03 0.03" roughness="0.5" specular="0.4"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="fruit">
    <principled_bsdf name="p" base_color="0.6 0.25 0.03" roughness="0.3" specular="0.5"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="leaf">
    <principled_bsdf name="p" base_color="0.08 0.3 0.06" roughness="0.5" specular="0.3"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="soil">
    <diffuse_bsdf name="d" color="0.12 0.08 0.05"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="shade">
    <diffuse_bsdf name="d" color="0.9 0.85 0.72"/>
    <emission name="e" color="1 0.9 0.7" strength="0.6"/>
    <add_closure name="a"/>
    <connect from="d bsdf" to="a closure1"/>
    <connect from="e emission" to="a closure2"/>
    <connect from="a closure" to="output surface"/>
  </shader>
  <shader name="picture">
    <texture_coordinate name="tc"/>
    <checker_texture name="c" color1="0.2 0.35 0.5" color2="0.7 0.55 0.3" scale="6"/>
    <diffuse_bsdf name="d"/>
    <connect from="tc generated" to="c vector"/>
    <connect from="c color" to="d color"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="sky">
    <emission name="e" color="0.75 0.85 1" strength="6"/>
    <connect from="e emission" to="output surface"/>
  </shader>
  <shader name="lamp">
    <emission name="e" color="1 0.95 0.85" strength="1"/>
    <connect from="e emission" to="output surface"/>
  </shader>
"""
