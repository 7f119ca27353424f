#!/usr/bin/python3
"""The ray tracer's scene: a procedural head in a furnished room.

gen_scene.py <out dir>             the workload's scene
gen_scene.py <out dir> --fixture   the tests' small scene (a box and a sphere)

Both write <out dir>/scene_monkey.xml and <out dir>/monkey.xml, which the
first includes. The scene is Z-up; the camera stands inside a closed living
room (furnished_room.py: plank floor, sofa, tables and chairs, shelves of
books, lamps, curtains, a plant; about 230k triangles in 31 materials) lit
by daylight through the window, with the lamps' shades glowing. monkey.xml holds
the head on a plinth: a bulging ellipsoid with a muzzle, two ears and two
eyes, about 34k triangles with smooth normals and texture coordinates,
placed by state and transform elements. Only node types of the renderer's
fixed set are used, and no image textures. The fixture's camera says
160 x 90, which the workload must replace. Every number comes from fixed
values, so each run writes the same bytes."""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import furnished_room  # noqa: E402


def number(v, digits):
    text = f"{v:.{digits}f}".rstrip("0").rstrip(".")
    return "0" if text in ("", "-0") else text


def fmt(values, digits=4):
    return " ".join(number(v, digits) for v in np.asarray(values, dtype=np.float64).ravel())


def ints(values):
    return " ".join(str(int(v)) for v in np.asarray(values).ravel())


def look_at(eye, target, up=(0.0, 0.0, 1.0)):
    """Camera-to-world matrix, 16 numbers column by column; the camera looks
    along its +z with +y up."""
    eye, target, up = (np.array(v, dtype=np.float64) for v in (eye, target, up))
    f = target - eye
    f /= np.linalg.norm(f)
    r = np.cross(f, up)
    r /= np.linalg.norm(r)
    u = np.cross(r, f)
    cols = [list(r) + [0.0], list(u) + [0.0], list(f) + [0.0], list(eye) + [1.0]]
    return fmt([c for col in cols for c in col], 6)


def sphere_grid(segments, rings, shape):
    """A latitude-longitude surface: shape(theta, phi) -> point. Returns
    points, faces (quads and pole triangles) and per-vertex uv."""
    pts, uvs = [], []
    for i in range(rings + 1):
        theta = math.pi * i / rings
        for j in range(segments):
            phi = 2.0 * math.pi * j / segments
            pts.append(shape(theta, phi))
            uvs.append((j / segments, 1.0 - i / rings))
    faces = []
    row = lambda i: i * segments
    for i in range(rings):
        for j in range(segments):
            a, b = row(i) + j, row(i) + (j + 1) % segments
            c, d = row(i + 1) + (j + 1) % segments, row(i + 1) + j
            if i == 0:
                faces.append((a, c, d))
            elif i == rings - 1:
                faces.append((a, b, d))
            else:
                faces.append((a, b, c, d))
    return np.array(pts), faces, np.array(uvs)


def vertex_normals(points, faces):
    normals = np.zeros_like(points)
    for size in sorted({len(f) for f in faces}):
        idx = np.array([f for f in faces if len(f) == size], dtype=np.int64)
        p0 = points[idx[:, 0]]
        for k in range(1, size - 1):
            n = np.cross(points[idx[:, k]] - p0, points[idx[:, k + 1]] - p0)
            for c in (0, k, k + 1):
                np.add.at(normals, idx[:, c], n)
    lengths = np.linalg.norm(normals, axis=1, keepdims=True)
    lengths[lengths == 0] = 1.0
    return normals / lengths


def mesh_element(points, faces, uvs, normals=True):
    verts = [v for f in faces for v in f]
    nverts = [len(f) for f in faces]
    attrs = [f'P="{fmt(points)}"', f'verts="{ints(verts)}"', f'nverts="{ints(nverts)}"']
    if normals:
        attrs.append(f'N="{fmt(vertex_normals(points, faces))}"')
    if uvs is not None:
        attrs.append(f'UV="{fmt(uvs[verts])}"')
    return "<mesh " + " ".join(attrs) + "/>"


def ellipsoid(centre, radii, bulge=None):
    cx, cy, cz = centre
    rx, ry, rz = radii

    def shape(theta, phi):
        s = 1.0 + (bulge(theta, phi) if bulge else 0.0)
        return (cx + rx * s * math.sin(theta) * math.cos(phi),
                cy + ry * s * math.sin(theta) * math.sin(phi),
                cz + rz * s * math.cos(theta))
    return shape


def head_parts(scale):
    """(shader, points, faces, uvs) of the head, ears and eyes; `scale`
    multiplies the tessellation."""
    def muzzle(theta, phi):
        # A rounded snout towards -y (the camera) below the eyes, and a brow.
        towards = max(0.0, -math.sin(theta) * math.sin(phi))
        low = math.exp(-((theta - 2.0) / 0.45) ** 2)
        brow = math.exp(-((theta - 1.25) / 0.15) ** 2)
        return 0.28 * towards ** 3 * low + 0.06 * towards ** 2 * brow

    parts = []
    s = lambda n: max(8, int(n * scale))
    parts.append(("head",) + sphere_grid(s(128), s(96), ellipsoid((0, 0, 0), (0.62, 0.55, 0.68), muzzle)))
    for side in (-1, 1):
        parts.append(("head",) + sphere_grid(s(48), s(32), ellipsoid((side * 0.72, 0.05, 0.12), (0.12, 0.26, 0.24))))
    for side in (-1, 1):
        parts.append(("eyes",) + sphere_grid(s(32), s(24), ellipsoid((side * 0.22, -0.50, 0.20), (0.11, 0.08, 0.11))))
    return parts


def floor(x, y):
    """The plane z = 0 over [-x, x] x [-y, y], facing up."""
    pts = np.array([(-x, -y, 0), (x, -y, 0), (x, y, 0), (-x, y, 0)], dtype=np.float64)
    return pts, [(0, 1, 2, 3)]


def box(lo, hi):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    pts = np.array([(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
                    (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)], dtype=np.float64)
    faces = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
    return pts, faces


SHADERS = """\
  <shader name="floor">
    <texture_coordinate name="tc"/>
    <checker_texture name="check" color1="0.75 0.72 0.65" color2="0.18 0.2 0.24" scale="{checker}"/>
    <diffuse_bsdf name="d"/>
    <connect from="tc generated" to="check vector"/>
    <connect from="check color" to="d color"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="walls">
    <diffuse_bsdf name="d" color="0.7 0.68 0.62"/>
    <connect from="d bsdf" to="output surface"/>
  </shader>
  <shader name="head">
    <principled_bsdf name="p" base_color="0.55 0.32 0.16" roughness="0.45" specular="0.5"/>
    <connect from="p bsdf" to="output surface"/>
  </shader>
  <shader name="eyes">
    <glossy_bsdf name="g" color="0.9 0.9 0.9" roughness="0.08"/>
    <diffuse_bsdf name="d" color="0.02 0.02 0.03"/>
    <mix_closure name="m" fac="0.35"/>
    <connect from="d bsdf" to="m closure1"/>
    <connect from="g bsdf" to="m closure2"/>
    <connect from="m closure" to="output surface"/>
  </shader>
  <shader name="lamp">
    <emission name="e" color="1 0.95 0.85" strength="1"/>
    <connect from="e emission" to="output surface"/>
  </shader>
"""


def head_shaders():
    """The head's and the eyes' shaders of SHADERS."""
    blocks = SHADERS.split("  </shader>\n")
    return "".join(b + "  </shader>\n" for b in blocks if 'name="head"' in b or 'name="eyes"' in b)


def merged(pieces):
    """One mesh of several (points, faces) pieces."""
    points, faces, base = [], [], 0
    for pts, fs in pieces:
        points.append(pts)
        faces.extend(tuple(v + base for v in f) for f in fs)
        base += len(pts)
    return np.concatenate(points), faces


def scene_xml(camera_size, bounces, include):
    """The furnished room (furnished_room.py) around the head."""
    width, height = camera_size
    parts, lamps = furnished_room.room_meshes()
    body = []
    for (shader, smooth), pieces in sorted(parts.items()):
        points, faces = merged(pieces)
        state = f'  <state shader="{shader}"' + (' interpolation="smooth"' if smooth else "") + ">"
        body.append(state + "\n    " + mesh_element(points, faces, None, smooth) + "\n  </state>")
    fr = furnished_room
    # Daylight through the window is the one light sampled; the lamps' shades
    # glow, and the sky beyond the window is found by the paths that leave
    # through it.
    window = (f'    <transform translate="{fmt((fr.X - 0.02, 0.0, 1.55))}">\n'
              '      <light light_type="area" strength="95 100 110" axisu="0 1 0" axisv="0 0 1"'
              ' sizeu="1.7" sizev="1.3" dir="-1 0 0"/>\n    </transform>')
    return f"""<cycles>
  <integrator max_bounce="{bounces}" max_diffuse_bounce="{bounces}" max_glossy_bounce="{bounces}" seed="7"/>
  <film exposure="1" filter_type="box"/>
  <transform matrix="{look_at((1.2, -4.1, 1.6), (-0.6, 1.2, 0.9))}">
    <camera width="{width}" height="{height}" fov="0.9"/>
  </transform>
  <background>
    <background_shader name="bg" color="0.32 0.38 0.5" strength="0.35"/>
    <connect from="bg background" to="output surface"/>
  </background>
{head_shaders()}{furnished_room.SHADERS}
  <state shader="lamp">
{window}
  </state>
{chr(10).join(body)}
  <state shader="wood_dark">
    {mesh_element(*box((0.05, 0.95, 0.0), (0.55, 1.45, 0.8)), None, False)}
  </state>
  <include src="{include}"/>
</cycles>
"""


def monkey_xml(scale):
    # On a plinth between the sofa and the dining table, a third of life size.
    out = ["<cycles>", '  <state interpolation="smooth">',
           '    <transform translate="0.3 1.2 1.03" rotate="-35 0 0 1" scale="0.33 0.33 0.33">']
    for shader, points, faces, uvs in head_parts(scale):
        out.append(f'      <state shader="{shader}">')
        out.append("        " + mesh_element(points, faces, uvs))
        out.append("      </state>")
    out += ["    </transform>", "  </state>", "</cycles>", ""]
    return "\n".join(out)


def fixture_xml():
    pts, faces = box((-0.5, -0.5, 0.0), (0.5, 0.5, 1.0))
    sphere = sphere_grid(16, 12, ellipsoid((1.2, 0.3, 0.5), (0.5, 0.5, 0.5)))
    return f"""<cycles>
  <integrator max_bounce="2" seed="3"/>
  <film exposure="1"/>
  <transform matrix="{look_at((0.5, -4.5, 1.8), (0.4, 0, 0.5))}">
    <camera width="160" height="90" fov="0.8"/>
  </transform>
  <background>
    <background_shader name="bg" color="0.4 0.45 0.55" strength="0.5"/>
    <connect from="bg background" to="output surface"/>
  </background>
{SHADERS.format(checker=4)}
  <transform translate="0 0 3">
    <light light_type="area" strength="60 60 60" axisu="1 0 0" axisv="0 1 0" sizeu="1" sizev="1" dir="0 0 -1"/>
  </transform>
  <state shader="floor">
    {mesh_element(*floor(4, 4), None, False)}
  </state>
  <state shader="walls">
    <transform rotate="20 0 0 1">
      {mesh_element(pts, faces, None, False)}
    </transform>
  </state>
  <include src="monkey.xml"/>
</cycles>
""", f"""<cycles>
  <state shader="head" interpolation="smooth">
    {mesh_element(*sphere)}
  </state>
</cycles>
"""


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    if "--fixture" in sys.argv[2:]:
        scene, monkey = fixture_xml()
    else:
        scene, monkey = scene_xml((1280, 720), 4, "monkey.xml"), monkey_xml(1.0)
    with open(os.path.join(out_dir, "scene_monkey.xml"), "w") as f:
        f.write(scene)
    with open(os.path.join(out_dir, "monkey.xml"), "w") as f:
        f.write(monkey)


if __name__ == "__main__":
    main()
