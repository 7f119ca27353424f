"""Writes the navigation workload's road maps as binary map records.

A seeded road network per map, built the way the region's roads are laid
out, with the density of a routing graph of such a region (intersections
plus shape points, ~100 nodes per km of urban street):
- a concession grid of arterials about every 1.5-2 km, tilted as the
  region's survey grid is, with a node every ~120 m;
- inside each grid cell, by its distance to the region's town centres:
  an older street grid (long blocks, some one-way pairs), a suburban
  pattern (curving streets, crescents and cul-de-sacs reached through a few
  entrances), or farmland (a few dead-end lanes);
- divided highways as two one-way carriageways with ramps at interchanges;
- for Toronto, Lake Ontario south of the shore.
Only the largest strongly connected part is kept, so every node reaches
every other. Weights are metres scaled by road class (highway 0.4,
arterial 0.6, collector 0.8, local street 1.0).

usage: gen_maps.py <output directory> [--fixture]
--fixture writes 10-25 thousand nodes per map over the same boxes.
"""
import math
import random
import struct
import sys

MARGIN = 0.02
EARTH_KM = 6371.0

# name, latitude range, longitude range (of the route table), seed, grid
# tilt in degrees, arterial spacing in km, town centres (lat, lon, radius
# of the built-up area in km, share of it laid out as an old grid),
# highways (lat, lon polylines), shore (lon, lat points; water south of it).
MAPS = [
    dict(name="waterloo", lat=(43.251656, 43.684994), lon=(-80.86538, -80.10052), seed=1, tilt=-38.0,
         spacing=1.5, block=0.078,
         towns=[(43.452, -80.492, 6.5, 0.45), (43.475, -80.525, 4.5, 0.3), (43.36, -80.315, 5.0, 0.4),
                (43.545, -80.25, 5.5, 0.4), (43.597, -80.555, 1.6, 0.5), (43.383, -80.716, 1.4, 0.5),
                (43.285, -80.45, 1.0, 0.5), (43.42, -80.36, 1.2, 0.3), (43.50, -80.40, 1.0, 0.2),
                (43.65, -80.38, 0.9, 0.5), (43.31, -80.13, 1.0, 0.3), (43.52, -80.78, 0.7, 0.5)],
         highways=[[(43.30, -80.88), (43.37, -80.55), (43.40, -80.36), (43.46, -80.12)],
                   [(43.43, -80.62), (43.44, -80.48), (43.50, -80.33), (43.55, -80.20)],
                   [(43.39, -80.48), (43.47, -80.50), (43.58, -80.56), (43.70, -80.58)],
                   [(43.23, -80.30), (43.34, -80.31), (43.41, -80.33)]],
         shore=None),
    dict(name="toronto", lat=(43.55105, 43.881687), lon=(-79.67601, -79.12585), seed=2, tilt=-16.7,
         spacing=1.4, block=0.07,
         towns=[(43.655, -79.385, 10.0, 0.75), (43.765, -79.41, 8.0, 0.35), (43.77, -79.24, 8.5, 0.25),
                (43.64, -79.52, 7.5, 0.4), (43.59, -79.64, 8.0, 0.2), (43.86, -79.33, 6.0, 0.15),
                (43.83, -79.52, 7.0, 0.15), (43.88, -79.44, 5.0, 0.2), (43.84, -79.09, 4.5, 0.2),
                (43.70, -79.60, 5.0, 0.3)],
         highways=[[(43.62, -79.70), (43.66, -79.59), (43.72, -79.50), (43.76, -79.40), (43.78, -79.25),
                    (43.83, -79.10)],
                   [(43.59, -79.65), (43.63, -79.48), (43.64, -79.38), (43.68, -79.29)],
                   [(43.65, -79.36), (43.72, -79.34), (43.80, -79.36), (43.90, -79.38)],
                   [(43.70, -79.52), (43.80, -79.53), (43.90, -79.54)],
                   [(43.61, -79.55), (43.72, -79.60), (43.80, -79.63), (43.90, -79.64)],
                   [(43.80, -79.70), (43.82, -79.45), (43.86, -79.30), (43.89, -79.12)]],
         shore=[(-79.72, 43.530), (-79.62, 43.552), (-79.55, 43.585), (-79.47, 43.625), (-79.40, 43.632),
                (-79.35, 43.640), (-79.30, 43.665), (-79.22, 43.705), (-79.16, 43.765), (-79.08, 43.800)]),
]

HIGHWAY, ARTERIAL, COLLECTOR, LOCAL = 0.4, 0.6, 0.8, 1.0


class Graph:
    def __init__(self, lat0, lon0):
        self.lat0, self.lon0 = lat0, lon0
        self.kx = 111.19 * math.cos(math.radians(lat0))
        self.xy = []
        self.edges = []  # (a, b, factor, oneway)

    def node(self, x, y):
        self.xy.append((x, y))
        return len(self.xy) - 1

    def road(self, a, b, factor, oneway=False):
        if a != b:
            self.edges.append((a, b, factor, oneway))

    def path(self, a, b, factor, pieces, wobble, rng, oneway=False):
        """Road from node a to node b through pieces - 1 shape points."""
        (x0, y0), (x1, y1) = self.xy[a], self.xy[b]
        nx, ny = -(y1 - y0), x1 - x0
        phase, amp = rng.uniform(0, math.pi), wobble * rng.uniform(0.3, 1.0)
        prev = a
        for k in range(1, pieces):
            t = k / pieces
            bend = amp * math.sin(math.pi * t + phase) * math.sin(math.pi * t)
            n = self.node(x0 + (x1 - x0) * t + nx * bend, y0 + (y1 - y0) * t + ny * bend)
            self.road(prev, n, factor, oneway)
            prev = n
        self.road(prev, b, factor, oneway)

    def lat_lon(self, i):
        x, y = self.xy[i]
        return self.lat0 + y / 111.19, self.lon0 + x / self.kx


def metres(a, b):
    la1, lo1 = map(math.radians, a)
    la2, lo2 = map(math.radians, b)
    h = (math.sin((la2 - la1) / 2) ** 2
         + math.cos(la1) * math.cos(la2) * math.sin((lo2 - lo1) / 2) ** 2)
    return 2000.0 * EARTH_KM * math.asin(math.sqrt(h))


def build(region, fixture):
    rng = random.Random(region["seed"])
    lat0, lat1 = region["lat"][0] - MARGIN, region["lat"][1] + MARGIN
    lon0, lon1 = region["lon"][0] - MARGIN, region["lon"][1] + MARGIN
    g = Graph(lat0, lon0)
    width, height = (lon1 - lon0) * g.kx, (lat1 - lat0) * 111.19
    to_xy = lambda lat, lon: ((lon - lon0) * g.kx, (lat - lat0) * 111.19)
    towns = [(to_xy(lat, lon), r, grid_share) for lat, lon, r, grid_share in region["towns"]]
    shore = [to_xy(lat, lon) for lon, lat in region["shore"]] if region["shore"] else None

    def water(x, y):
        if shore is None:
            return False
        for (xa, ya), (xb, yb) in zip(shore, shore[1:]):
            if xa <= x <= xb:
                return y < ya + (yb - ya) * (x - xa) / (xb - xa)
        return False

    def urban(x, y):
        """(how built-up, share of old grid) at a point: 1 in a town's core,
        falling off past its radius."""
        best, share = 0.0, 0.0
        for (tx, ty), r, grid_share in towns:
            d = math.hypot(x - tx, y - ty)
            r *= 1.35
            u = 1.0 if d < r else math.exp(-((d - r) / (0.25 * r + 0.4)) ** 2)
            if u > best:
                best, share = u, grid_share * max(0.0, 1.0 - d / (1.3 * r))
        return best, share

    spacing = region["spacing"] * (3.0 if fixture else 1.0)
    tilt = math.radians(region["tilt"])
    cu, su = math.cos(tilt), math.sin(tilt)
    # The grid covers the box in its own tilted frame.
    cx, cy = width / 2, height / 2
    extent = math.hypot(width, height) / 2 + spacing
    count = int(2 * extent / spacing) + 1

    def grid_point(i, j):
        u, v = -extent + i * spacing, -extent + j * spacing
        return cx + u * cu - v * su, cy + u * su + v * cu

    def inside(x, y):
        return -0.3 <= x <= width + 0.3 and -0.3 <= y <= height + 0.3 and not water(x, y)

    corner = {}
    for i in range(count):
        for j in range(count):
            x, y = grid_point(i, j)
            x += rng.uniform(-0.12, 0.12) * spacing
            y += rng.uniform(-0.12, 0.12) * spacing
            if inside(x, y):
                corner[(i, j)] = g.node(x, y)

    # Arterial segments between neighbouring corners, a node every ~120 m;
    # their inner nodes are where the cells' streets join.
    segment = {}
    for (i, j), a in corner.items():
        for di, dj in ((1, 0), (0, 1)):
            b = corner.get((i + di, j + dj))
            if b is None:
                continue
            (x0, y0), (x1, y1) = g.xy[a], g.xy[b]
            pieces = max(2, round(math.hypot(x1 - x0, y1 - y0) / 0.15))
            inner = []
            prev = a
            for k in range(1, pieces):
                t = k / pieces
                n = g.node(x0 + (x1 - x0) * t + rng.uniform(-0.004, 0.004),
                           y0 + (y1 - y0) * t + rng.uniform(-0.004, 0.004))
                g.road(prev, n, ARTERIAL)
                inner.append(n)
                prev = n
            g.road(prev, b, ARTERIAL)
            segment[(i, j, di, dj)] = inner

    for (i, j) in list(corner):
        corners = [corner.get(k) for k in ((i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1))]
        if None in corners:
            continue
        sides = [segment.get((i, j, 1, 0)), segment.get((i + 1, j, 0, 1)),
                 segment.get((i, j + 1, 1, 0)), segment.get((i, j, 0, 1))]
        if None in sides:
            continue
        fill_cell(g, rng, [g.xy[c] for c in corners], sides, urban, inside, region["block"], fixture)

    for line in region["highways"]:
        highway(g, rng, [to_xy(lat, lon) for lat, lon in line], corner, inside)

    return strongly_connected_map(g)


def fill_cell(g, rng, quad, sides, urban, inside, block, fixture):
    """Streets of one arterial cell. quad: corner points (counter-clockwise
    from (0, 0) in the cell's frame); sides: inner nodes of the bottom,
    right, top and left arterials, each in the direction of increasing s or t."""
    (x00, y00), (x10, y10), (x11, y11), (x01, y01) = quad

    def at(s, t):
        return (x00 * (1 - s) * (1 - t) + x10 * s * (1 - t) + x11 * s * t + x01 * (1 - s) * t,
                y00 * (1 - s) * (1 - t) + y10 * s * (1 - t) + y11 * s * t + y01 * (1 - s) * t)

    mx, my = at(0.5, 0.5)
    built, grid_share = urban(mx, my)
    side_km = math.hypot(x10 - x00, y10 - y00)
    if fixture:
        built *= 0.3
        block *= 6
    if rng.random() > built * 1.15:
        farmland(g, rng, sides, at, inside)
        return
    old_grid = rng.random() < grid_share
    # Street spacing: long blocks of ~55 x 140 m in the old grid, `block`
    # (70-80 m) between the suburbs' streets.
    if old_grid:
        ns, nt = max(2, round(side_km / (0.7 * block))), max(2, round(side_km / (1.9 * block)))
        if rng.random() < 0.5:
            ns, nt = nt, ns
    else:
        ns = nt = max(2, round(side_km / block))
    lattice = {}
    for a in range(1, ns):
        for b in range(1, nt):
            s = a / ns + rng.uniform(-0.12, 0.12) / ns
            t = b / nt + rng.uniform(-0.12, 0.12) / nt
            x, y = at(s, t)
            if inside(x, y):
                lattice[(a, b)] = g.node(x, y)

    def nearest_inner(side, frac):
        inner = sides[side]
        return inner[min(len(inner) - 1, max(0, round(frac * (len(inner) + 1)) - 1))]

    def boundary(a, b):
        """The arterial node a lattice edge point (a, b) on the border meets."""
        if b == 0:
            return nearest_inner(0, a / ns)
        if a == ns:
            return nearest_inner(1, b / nt)
        if b == nt:
            return nearest_inner(2, a / ns)
        return nearest_inner(3, b / nt)

    links = []  # (p, q) lattice or boundary keys
    for a in range(0, ns + 1):
        for b in range(0, nt + 1):
            for da, db in ((1, 0), (0, 1)):
                p, q = (a, b), (a + da, b + db)
                pb = a in (0, ns) or b in (0, nt)
                qb = q[0] in (0, ns) or q[1] in (0, nt)
                if pb and qb:
                    continue  # along the arterial
                if q[0] > ns or q[1] > nt:
                    continue
                links.append((p, q))

    def key_node(k):
        a, b = k
        if 0 < a < ns and 0 < b < nt:
            return lattice.get(k)
        return boundary(a, b)

    if old_grid:
        # Every street runs through; a few blocks are merged; in the core
        # some parallel streets are one-way pairs, alternating.
        oneway_s = {b: (1 if b % 2 else -1) for b in range(nt + 1) if rng.random() < 0.5}
        oneway_t = {a: (1 if a % 2 else -1) for a in range(ns + 1) if rng.random() < 0.3}
        for p, q in links:
            a, b = p
            border = a in (0, ns) or b in (0, nt) or q[0] in (0, ns) or q[1] in (0, nt)
            if not border and rng.random() < 0.06:
                continue
            u, v = key_node(p), key_node(q)
            if u is None or v is None:
                continue
            horizontal = q[1] == b
            direction = oneway_s.get(b) if horizontal else oneway_t.get(a)
            if direction is None or border and rng.random() < 0.5:
                g.path(u, v, LOCAL, 1 if rng.random() < 0.7 else 2, 0.02, rng)
            elif direction > 0:
                g.path(u, v, LOCAL, 1, 0.0, rng, oneway=True)
            else:
                g.path(v, u, LOCAL, 1, 0.0, rng, oneway=True)
        return

    # Suburbs: a random spanning tree of the inner lattice (crescents and
    # cul-de-sacs), some loops back, a collector through the middle and a
    # few entrances from the arterials.
    inner_links = [(p, q) for p, q in links if key_node(p) is not None and key_node(q) is not None
                   and 0 < p[0] < ns and 0 < p[1] < nt and 0 < q[0] < ns and 0 < q[1] < nt]
    rng.shuffle(inner_links)
    parent = {}

    def find(k):
        while parent.get(k, k) != k:
            parent[k] = parent.get(parent[k], parent[k])
            k = parent[k]
        return k

    mid_a, mid_b = ns // 2, nt // 2
    chosen = []
    for p, q in inner_links:
        collector = (p[1] == q[1] == mid_b) or (p[0] == q[0] == mid_a)
        rp, rq = find(p), find(q)
        if rp != rq:
            parent[rp] = rq
            chosen.append((p, q, collector))
        elif collector or rng.random() < 0.12:
            chosen.append((p, q, collector))
    for p, q, collector in chosen:
        u, v = key_node(p), key_node(q)
        g.path(u, v, COLLECTOR if collector else LOCAL, rng.choice((1, 1, 2, 3)), 0.12, rng)
    # Entrances: the collector ends, and a few more on each side.
    entrances = [((0, mid_b), (1, mid_b)), ((ns, mid_b), (ns - 1, mid_b)),
                 ((mid_a, 0), (mid_a, 1)), ((mid_a, nt), (mid_a, nt - 1))]
    for _ in range(rng.randint(2, 6)):
        side = rng.randrange(4)
        if side == 0:
            a = rng.randint(1, ns - 1)
            entrances.append(((a, 0), (a, 1)))
        elif side == 1:
            b = rng.randint(1, nt - 1)
            entrances.append(((ns, b), (ns - 1, b)))
        elif side == 2:
            a = rng.randint(1, ns - 1)
            entrances.append(((a, nt), (a, nt - 1)))
        else:
            b = rng.randint(1, nt - 1)
            entrances.append(((0, b), (1, b)))
    for p, q in entrances:
        u, v = key_node(p), key_node(q)
        if u is not None and v is not None:
            g.path(u, v, COLLECTOR, 2, 0.05, rng)


def farmland(g, rng, sides, at, inside):
    """A few dead-end lanes to farms off the concession roads."""
    for side in range(4):
        inner = sides[side]
        for n in inner:
            if rng.random() < 0.15:
                x0, y0 = g.xy[n]
                length = rng.uniform(0.15, 0.6)
                # Into the cell, roughly at right angles to the road.
                mx, my = at(0.5, 0.5)
                dx, dy = mx - x0, my - y0
                d = math.hypot(dx, dy) or 1.0
                x, y = x0 + dx / d * length, y0 + dy / d * length
                if not inside(x, y):
                    continue
                end = g.node(x, y)
                g.path(n, end, LOCAL, max(1, round(length / 0.08)), 0.08, rng)


def highway(g, rng, line, corner, inside):
    """Two one-way carriageways 30 m apart along the polyline, with ramps to
    the nearest arterial crossing about every 2.5 km."""
    points = []
    for (x0, y0), (x1, y1) in zip(line, line[1:]):
        pieces = max(1, round(math.hypot(x1 - x0, y1 - y0) / 0.2))
        for k in range(pieces):
            t = k / pieces
            points.append((x0 + (x1 - x0) * t, y0 + (y1 - y0) * t))
    points.append(line[-1])
    lanes = []
    for side in (1, -1):
        nodes = []
        for k, (x, y) in enumerate(points):
            (xa, ya) = points[max(0, k - 1)]
            (xb, yb) = points[min(len(points) - 1, k + 1)]
            dx, dy = xb - xa, yb - ya
            d = math.hypot(dx, dy) or 1.0
            px, py = x - dy / d * 0.015 * side, y + dx / d * 0.015 * side
            nodes.append(g.node(px, py) if inside(px, py) else None)
        lanes.append(nodes)
    forward, backward = lanes
    for k in range(len(points) - 1):
        if forward[k] is not None and forward[k + 1] is not None:
            g.road(forward[k], forward[k + 1], HIGHWAY, oneway=True)
        if backward[k] is not None and backward[k + 1] is not None:
            g.road(backward[k + 1], backward[k], HIGHWAY, oneway=True)
    corners = list(corner.values())
    step = 12  # 12 x 200 m
    for k in range(step // 2, len(points) - 2, step):
        x, y = points[k]
        best = min(corners, key=lambda c: (g.xy[c][0] - x) ** 2 + (g.xy[c][1] - y) ** 2)
        if (g.xy[best][0] - x) ** 2 + (g.xy[best][1] - y) ** 2 > 1.2 ** 2:
            continue
        # Off-ramps before the crossing, on-ramps after it, each carriageway.
        for lane, before, after in ((forward, k - 1, k + 1), (backward, k + 1, k - 1)):
            if lane[before] is not None:
                g.path(lane[before], best, ARTERIAL, 4, 0.15, rng, oneway=True)
            if lane[after] is not None:
                g.path(best, lane[after], ARTERIAL, 4, 0.15, rng, oneway=True)


def strongly_connected_map(g):
    n = len(g.xy)
    out = [[] for _ in range(n)]
    back = [[] for _ in range(n)]
    for a, b, _, oneway in g.edges:
        out[a].append(b)
        back[b].append(a)
        if not oneway:
            out[b].append(a)
            back[a].append(b)
    # Kosaraju, iteratively: finishing order on the graph, then parts on the
    # reversed graph.
    order, seen = [], bytearray(n)
    for s in range(n):
        if seen[s]:
            continue
        seen[s] = 1
        stack = [(s, 0)]
        while stack:
            v, i = stack.pop()
            if i < len(out[v]):
                stack.append((v, i + 1))
                w = out[v][i]
                if not seen[w]:
                    seen[w] = 1
                    stack.append((w, 0))
            else:
                order.append(v)
    part = [-1] * n
    sizes = []
    for s in reversed(order):
        if part[s] >= 0:
            continue
        label = len(sizes)
        part[s] = label
        stack, size = [s], 0
        while stack:
            v = stack.pop()
            size += 1
            for w in back[v]:
                if part[w] < 0:
                    part[w] = label
                    stack.append(w)
        sizes.append(size)
    biggest = max(range(len(sizes)), key=sizes.__getitem__)
    index, kept = {}, []
    for v in range(n):
        if part[v] == biggest:
            index[v] = len(kept)
            kept.append(v)
    coords = [g.lat_lon(v) for v in kept]
    out_edges = [[] for _ in kept]
    for a, b, factor, oneway in g.edges:
        if a in index and b in index:
            ia, ib = index[a], index[b]
            weight = max(1, round(metres(coords[ia], coords[ib]) * factor))
            out_edges[ia].append((ib, weight))
            if not oneway:
                out_edges[ib].append((ia, weight))
    nodes, edges = [], []
    for i, (lat, lon) in enumerate(coords):
        nodes.append((900000000 + i * 7, lat, lon, len(edges), len(out_edges[i])))
        edges.extend(out_edges[i])
    return nodes, edges


def encode(nodes, edges):
    parts = [struct.pack("<ii", len(nodes), len(edges))]
    parts.extend(struct.pack("<qffii", *node) for node in nodes)
    parts.extend(struct.pack("<ii", *edge) for edge in edges)
    payload = b"".join(parts)
    return struct.pack("<I", len(payload)) + payload


def main():
    out = sys.argv[1]
    fixture = "--fixture" in sys.argv[2:]
    for region in MAPS:
        nodes, edges = build(region, fixture)
        with open(f"{out}/{region['name']}.bin", "wb") as f:
            f.write(encode(nodes, edges))


if __name__ == "__main__":
    main()
