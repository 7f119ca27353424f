#!/usr/bin/python3
"""The structure-from-motion workload's photographs.

gen_sfm.py <tree dir> <sidecar file> [--scale S]

Ray-casts a still scene (a back wall, a floor, a side wall and three boxes,
3 to 8 m from the first camera, each face wearing a real photograph of
Debian's mate-backgrounds like a print) from five camera poses 0.25 m apart
along x, each turned about 2 degrees further about the vertical axis. Every
pixel's ray goes through the workload's camera: the pixel is normalised with
K and the forward radial-tangential distortion of the workload's
coefficients gives the ray direction, so the workload's point correction
maps observed pixels back to pinhole coordinates exactly. 2x2 samples per
pixel, rendered in row tiles to bound memory; grey JPEG, quality 92, as
<tree dir>/cpu/sfm/atrium-0N.jpeg.

The workload's pictures are 1512x2016: the upper-left quarter of the
camera's 3024x4032 frame, whose pixel coordinates, K and distortion are the
full frame's, with the camera aimed so the scene fills that quarter and the
lens's blur (a Gaussian of 1 pixel) applied. On full frames the
descriptors' layers, computed on every pixel, alone cost several times the
iteration the reference implies.

The sidecar (outside the archive) holds, for every pair (i, i + 1), the true
rotation R and unit translation t with X_right = R X_left + t, and the
image size and K. --scale 0.25 renders whole 756x1008 frames with K scaled,
the faces wearing seeded dead-leaves textures instead (few false matches,
so the tests' geometry checks stay tight), for the tests, and also writes
each picture's true depth (float32, row-major) next to the sidecar."""
import json
import math
import os
import sys

import numpy as np
from PIL import Image

WIDTH, HEIGHT = 3024, 4032
FX = FY = 2877.217377021806
CX, CY = 1508.2196433319139, 1997.9189161725863
DIST = (0.22093686834459733, -0.9684525845964903, -0.0009643091796059201,
        9.619626343301326e-05, 1.095510025838453)
BASE_NAME = "atrium"
POSES = 5
STEP = 0.25  # metres along x per pose
YAW = 2.0    # degrees per pose, turning back towards the scene
TEXEL = 0.003  # metres per texture sample
TILE_ROWS = 128
SEED = 502
PSF_SIGMA = 1.0  # pixels: a phone camera's lens and demosaicking soften edges
# Debian's mate-backgrounds: real photographs of nature.
PHOTO_DIR = "/usr/share/backgrounds/mate/nature"
PHOTOS = ("Storm.jpg", "Wood.jpg", "Garden.jpg", "Dune.jpg", "GreenMeadow.jpg", "Aqua.jpg",
          "YellowFlower.jpg", "LadyBird.jpg", "TwoWings.jpg", "RainDrops.jpg", "FreshFlower.jpg",
          "Blinds.jpg")


def quad(origin, u_axis, v_axis):
    """A rectangle: corner, and its two edge vectors (metres)."""
    origin, u_axis, v_axis = (np.array(a, np.float64) for a in (origin, u_axis, v_axis))
    return origin, u_axis, v_axis


def box(centre, size):
    """The five faces of an axis-aligned box a camera on -z can see."""
    c, s = np.array(centre, np.float64), np.array(size, np.float64) / 2
    x0, y0, z0 = c - s
    x1, y1, z1 = c + s
    return [
        quad((x0, y0, z0), (x1 - x0, 0, 0), (0, y1 - y0, 0)),  # front
        quad((x0, y0, z0), (0, 0, z1 - z0), (0, y1 - y0, 0)),  # left
        quad((x1, y0, z0), (0, 0, z1 - z0), (0, y1 - y0, 0)),  # right
        quad((x0, y0, z0), (x1 - x0, 0, 0), (0, 0, z1 - z0)),  # top (y down)
        quad((x0, y1, z0), (x1 - x0, 0, 0), (0, 0, z1 - z0)),  # bottom
    ]


def scene():
    faces = [
        quad((-7.0, -7.0, 8.0), (15.0, 0, 0), (0, 14.0, 0)),   # back wall
        quad((-7.0, 1.6, 2.0), (15.0, 0, 0), (0, 0, 6.0)),     # floor
        quad((-2.6, -7.0, 3.0), (0, 0, 5.0), (0, 8.6, 0)),     # side wall
    ]
    faces += box((-0.7, 0.6, 4.2), (1.0, 2.0, 1.0))
    faces += box((1.3, 0.1, 5.6), (1.4, 3.0, 1.2))
    faces += box((0.35, -1.2, 3.6), (0.6, 0.6, 0.6))
    return faces


def dead_leaves(rng, width, height):
    """Overlapping discs and rectangles of uniform grey, radii from 3 to 160
    texels with density ~ r^-3, drawn until the canvas is covered."""
    canvas = np.zeros((height, width), np.uint8)
    covered = np.zeros((height, width), bool)
    rmin, rmax = 3.0, 160.0
    drawn = 0
    while True:
        batch = 4096
        u = rng.random(batch)
        # Inverse transform of r^-3 on [rmin, rmax].
        r = 1.0 / np.sqrt(1.0 / rmin ** 2 - u * (1.0 / rmin ** 2 - 1.0 / rmax ** 2))
        xs = rng.random(batch) * width
        ys = rng.random(batch) * height
        grey = rng.integers(0, 256, batch)
        shape = rng.random(batch) < 0.3
        for k in range(batch):
            rad = r[k]
            x0, x1 = int(max(0, xs[k] - rad)), int(min(width, xs[k] + rad + 1))
            y0, y1 = int(max(0, ys[k] - rad)), int(min(height, ys[k] + rad + 1))
            if x0 >= x1 or y0 >= y1:
                continue
            # Dead leaves: earlier leaves lie on top, so paint only what is
            # still bare.
            bare = ~covered[y0:y1, x0:x1]
            if shape[k]:
                mask = bare
            else:
                yy, xx = np.ogrid[y0:y1, x0:x1]
                mask = bare & ((xx + 0.5 - xs[k]) ** 2 + (yy + 0.5 - ys[k]) ** 2 <= rad * rad)
            canvas[y0:y1, x0:x1][mask] = grey[k]
            covered[y0:y1, x0:x1] |= mask
        drawn += batch
        if covered.mean() > 0.999 or drawn > 400000:
            break
    return canvas


def leaf_textures(faces):
    """Seeded dead-leaves textures, for the test set: they give few false
    matches, so its geometry checks are tight."""
    rng = np.random.Generator(np.random.PCG64(SEED))
    result = []
    for _, u_axis, v_axis in faces:
        w = max(8, int(math.ceil(np.linalg.norm(u_axis) / TEXEL)))
        h = max(8, int(math.ceil(np.linalg.norm(v_axis) / TEXEL)))
        result.append(dead_leaves(rng, w, h).astype(np.float32))
    return result


def photo_texture(path, width, height):
    """The largest centred crop of a photograph with the face's aspect,
    resampled to width x height texels, in grey."""
    with Image.open(path) as photo:
        photo = photo.convert("L")
        pw, ph = photo.size
        aspect = width / height
        if pw / ph > aspect:
            cw, ch = int(round(ph * aspect)), ph
        else:
            cw, ch = pw, int(round(pw / aspect))
        left, top = (pw - cw) // 2, (ph - ch) // 2
        crop = photo.crop((left, top, left + cw, top + ch))
        return np.asarray(crop.resize((width, height), Image.BICUBIC), np.float32)


def textures(faces):
    """Face i wears photograph i of PHOTOS (cycling), like prints pasted on
    the walls and boxes."""
    result = []
    for i, (_, u_axis, v_axis) in enumerate(faces):
        w = max(8, int(math.ceil(np.linalg.norm(u_axis) / TEXEL)))
        h = max(8, int(math.ceil(np.linalg.norm(v_axis) / TEXEL)))
        result.append(photo_texture(os.path.join(PHOTO_DIR, PHOTOS[i % len(PHOTOS)]), w, h))
    return result


def rotation_y(degrees):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def aim_at(direction):
    """The rotation taking the world's forward axis to the camera direction
    `direction` (x, y, 1): the scene centre then appears there."""
    d = np.array(direction, np.float64)
    d /= np.linalg.norm(d)
    z = np.array([0.0, 0.0, 1.0])
    axis = np.cross(z, d)
    s, c = np.linalg.norm(axis), float(np.dot(z, d))
    axis /= s
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + s * k + (1 - c) * (k @ k)


def poses(aim=np.eye(3)):
    """World-to-camera (R, C) per pose: X_cam = R (X_world - C); `aim` turns
    the whole rig (the identity: the first camera looks along +z)."""
    # Moving right while turning left keeps the scene centre in view.
    return [(aim @ rotation_y(YAW * i), np.array([STEP * i, 0.0, 0.0])) for i in range(POSES)]


def optics(picture, sigma):
    """The lens and sensor's blur: a Gaussian point spread of `sigma` pixels,
    edges replicated."""
    r = int(math.ceil(3 * sigma))
    x = np.arange(-r, r + 1)
    k = np.exp(-x * x / (2 * sigma * sigma))
    k /= k.sum()
    p = np.pad(picture, ((0, 0), (r, r)), mode="edge")
    out = sum(k[j] * p[:, j:j + picture.shape[1]] for j in range(len(k)))
    p = np.pad(out, ((r, r), (0, 0)), mode="edge")
    return sum(k[j] * p[j:j + picture.shape[0], :] for j in range(len(k))).astype(np.float32)


def ray_directions(us, vs, fx, fy, cx, cy):
    k1, k2, p1, p2, k3 = DIST
    xn = (us - cx) * (1.0 / fx)
    yn = (vs - cy) * (1.0 / fy)
    r2 = xn * xn + yn * yn
    radial = 1.0 + r2 * (k1 + r2 * (k2 + r2 * k3))
    x = radial * xn + 2.0 * p1 * xn * yn + p2 * (r2 + 2.0 * xn * xn)
    y = radial * yn + 2.0 * p2 * xn * yn + p1 * (r2 + 2.0 * yn * yn)
    return x, y


def render(faces, texs, rotation, centre, width, height, fx, fy, cx, cy, want_depth):
    picture = np.empty((height, width), np.float32)
    depth = np.empty((height, width), np.float32) if want_depth else None
    rt = rotation.T  # camera-to-world
    offsets = ((0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75))
    for row0 in range(0, height, TILE_ROWS):
        rows = min(TILE_ROWS, height - row0)
        total = np.zeros((rows, width), np.float32)
        for ox, oy in offsets:
            vs, us = np.mgrid[row0:row0 + rows, 0:width].astype(np.float64)
            xd, yd = ray_directions(us + ox - 0.5, vs + oy - 0.5, fx, fy, cx, cy)
            # World direction of (xd, yd, 1); t below is the camera depth.
            dx = rt[0, 0] * xd + rt[0, 1] * yd + rt[0, 2]
            dy = rt[1, 0] * xd + rt[1, 1] * yd + rt[1, 2]
            dz = rt[2, 0] * xd + rt[2, 1] * yd + rt[2, 2]
            best = np.full((rows, width), np.inf)
            value = np.full((rows, width), 128.0, np.float32)
            for (origin, u_axis, v_axis), tex in zip(faces, texs):
                normal = np.cross(u_axis, v_axis)
                denom = normal[0] * dx + normal[1] * dy + normal[2] * dz
                with np.errstate(divide="ignore", invalid="ignore"):
                    t = np.dot(normal, origin - centre) / denom
                px = centre[0] + t * dx - origin[0]
                py = centre[1] + t * dy - origin[1]
                pz = centre[2] + t * dz - origin[2]
                a = (px * u_axis[0] + py * u_axis[1] + pz * u_axis[2]) / np.dot(u_axis, u_axis)
                b = (px * v_axis[0] + py * v_axis[1] + pz * v_axis[2]) / np.dot(v_axis, v_axis)
                hit = (t > 0) & (t < best) & (a >= 0) & (a <= 1) & (b >= 0) & (b <= 1)
                if not hit.any():
                    continue
                th, tw = tex.shape
                fu = a[hit] * (tw - 1)
                fv = b[hit] * (th - 1)
                iu = np.minimum(fu.astype(np.int64), tw - 2)
                iv = np.minimum(fv.astype(np.int64), th - 2)
                wu = (fu - iu).astype(np.float32)
                wv = (fv - iv).astype(np.float32)
                top = tex[iv, iu] * (1 - wu) + tex[iv, iu + 1] * wu
                bottom = tex[iv + 1, iu] * (1 - wu) + tex[iv + 1, iu + 1] * wu
                value[hit] = top * (1 - wv) + bottom * wv
                best[hit] = t[hit]
            total += value
        picture[row0:row0 + rows] = total / len(offsets)
        if want_depth:
            vs, us = np.mgrid[row0:row0 + rows, 0:width].astype(np.float64)
            depth[row0:row0 + rows] = nearest_depth(faces, rotation, centre, us, vs, fx, fy, cx, cy)
    return picture, depth


def nearest_depth(faces, rotation, centre, us, vs, fx, fy, cx, cy):
    """The camera-frame Z of the surface seen through pixel (u, v) after
    the workload's point correction, that is along the ideal ray (xd, yd, 1)."""
    rt = rotation.T
    xd, yd = ray_directions(us, vs, fx, fy, cx, cy)
    dx = rt[0, 0] * xd + rt[0, 1] * yd + rt[0, 2]
    dy = rt[1, 0] * xd + rt[1, 1] * yd + rt[1, 2]
    dz = rt[2, 0] * xd + rt[2, 1] * yd + rt[2, 2]
    best = np.full(us.shape, np.inf)
    for origin, u_axis, v_axis in faces:
        normal = np.cross(u_axis, v_axis)
        denom = normal[0] * dx + normal[1] * dy + normal[2] * dz
        with np.errstate(divide="ignore", invalid="ignore"):
            t = np.dot(normal, origin - centre) / denom
        px = centre[0] + t * dx - origin[0]
        py = centre[1] + t * dy - origin[1]
        pz = centre[2] + t * dz - origin[2]
        a = (px * u_axis[0] + py * u_axis[1] + pz * u_axis[2]) / np.dot(u_axis, u_axis)
        b = (px * v_axis[0] + py * v_axis[1] + pz * v_axis[2]) / np.dot(v_axis, v_axis)
        hit = (t > 0) & (t < best) & (a >= 0) & (a <= 1) & (b >= 0) & (b <= 1)
        best[hit] = t[hit]
    return best.astype(np.float32)


def main():
    args = sys.argv[1:]
    scale = 1.0
    if "--scale" in args:
        i = args.index("--scale")
        scale = float(args[i + 1])
        del args[i:i + 2]
    tree, sidecar = args
    # The workload's photographs are the upper-left quarter of the sensor
    # (pixel coordinates unchanged, so K and the distortion hold as they
    # are), with the camera aimed so the scene fills that quarter.
    crop = scale == 1.0
    width, height = int(round(WIDTH * scale)), int(round(HEIGHT * scale))
    if crop:
        width, height = width // 2, height // 2
    fx, fy = FX * scale, FY * scale
    # Pixel centres scale about the origin corner.
    cx, cy = (CX + 0.5) * scale - 0.5, (CY + 0.5) * scale - 0.5
    want_depth = scale != 1.0

    faces = scene()
    texs = textures(faces) if crop else leaf_textures(faces)
    out_dir = os.path.join(tree, "cpu", "sfm")
    os.makedirs(out_dir, exist_ok=True)
    side_dir = os.path.dirname(os.path.abspath(sidecar))
    os.makedirs(side_dir, exist_ok=True)
    aim = np.eye(3)
    if crop:
        aim = aim_at(((width / 2 - 0.5 - cx) / fx, (height / 2 - 0.5 - cy) / fy, 1.0))
    camera = poses(aim)

    def photograph(i):
        rotation, centre = camera[i]
        picture, depth = render(faces, texs, rotation, centre, width, height, fx, fy, cx, cy,
                                want_depth)
        if crop:
            picture = optics(picture, PSF_SIGMA)
        grey = np.clip(np.rint(picture), 0, 255).astype(np.uint8)
        Image.fromarray(grey, mode="L").save(
            os.path.join(out_dir, "%s-%02d.jpeg" % (BASE_NAME, i)), quality=92)
        if want_depth:
            depth.astype("<f4").tofile(os.path.join(side_dir, "sfm-depth-%d.f32" % i))

    # One process per photograph; the children inherit the textures. Every
    # picture depends on its pose alone, so the split changes no byte.
    children = []
    for i in range(len(camera)):
        pid = os.fork()
        if pid == 0:
            try:
                photograph(i)
                os._exit(0)
            except BaseException:
                os._exit(1)
        children.append(pid)
    failed = [pid for pid in children if os.waitpid(pid, 0)[1] != 0]
    if failed:
        sys.exit("gen_sfm.py: a photograph failed")

    pairs = []
    for i in range(POSES - 1):
        r0, c0 = camera[i]
        r1, c1 = camera[i + 1]
        rotation = r1 @ r0.T
        translation = r1 @ (c0 - c1)
        translation /= np.linalg.norm(translation)
        pairs.append({"R": rotation.tolist(), "t": translation.tolist()})
    with open(sidecar, "w") as f:
        json.dump({"width": width, "height": height, "fx": fx, "fy": fy, "cx": cx, "cy": cy,
                   "base_name": BASE_NAME, "pairs": pairs}, f, indent=1)


if __name__ == "__main__":
    main()
