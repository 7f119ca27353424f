"""Writes the navigation workload's road maps as binary map records.

A synthetic network per map: a jittered street grid over the route table's
bounding box plus 0.02 degrees, arterials every ~1 km, a few cheaper
diagonal highways, and random blocks removed ("parks and water"). Every
street carries edges both ways, and only the largest connected part is kept,
so every node reaches every other. Weights are metres scaled by road class,
so short local streets cost 100 or less and longer ones more.

usage: gen_maps.py <output directory> [--fixture]
--fixture writes a few hundred nodes per map over the same boxes.
"""
import math
import random
import struct
import sys
from collections import deque

# (name, latitude range, longitude range) of the route table, before margins.
MAPS = [
    ("waterloo", (43.251656, 43.684994), (-80.86538, -80.10052), 150000, 1),
    ("toronto", (43.55105, 43.881687), (-79.67601, -79.12585), 250000, 2),
]
MARGIN = 0.02
EARTH_KM = 6371.0


def metres(a, b):
    """Great-circle metres between (lat, lon) pairs."""
    la1, lo1 = map(math.radians, a)
    la2, lo2 = map(math.radians, b)
    h = (math.sin((la2 - la1) / 2) ** 2
         + math.cos(la1) * math.cos(la2) * math.sin((lo2 - lo1) / 2) ** 2)
    return 2000.0 * EARTH_KM * math.asin(math.sqrt(h))


def build(name, lat_range, lon_range, target, seed, fixture):
    rnd = random.Random(seed)
    lat0, lat1 = lat_range[0] - MARGIN, lat_range[1] + MARGIN
    lon0, lon1 = lon_range[0] - MARGIN, lon_range[1] + MARGIN
    height_km = (lat1 - lat0) * 111.19
    width_km = (lon1 - lon0) * 111.19 * math.cos(math.radians((lat0 + lat1) / 2))
    if fixture:
        target = 300
    spacing = math.sqrt(height_km * width_km / target)
    rows = max(2, round(height_km / spacing))
    cols = max(2, round(width_km / spacing))
    dlat = (lat1 - lat0) / (rows - 1)
    dlon = (lon1 - lon0) / (cols - 1)
    arterial = max(2, round(1.0 / spacing))

    coords = {}
    for r in range(rows):
        for c in range(cols):
            coords[(r, c)] = (lat0 + r * dlat + rnd.uniform(-0.25, 0.25) * dlat,
                              lon0 + c * dlon + rnd.uniform(-0.25, 0.25) * dlon)

    # Parks and water: interior cells of random rectangles disappear.
    removed = set()
    for _ in range(max(1, rows * cols // 400)):
        h, w = rnd.randint(2, 8), rnd.randint(2, 8)
        r0, c0 = rnd.randrange(rows), rnd.randrange(cols)
        for r in range(r0, min(rows, r0 + h)):
            for c in range(c0, min(cols, c0 + w)):
                removed.add((r, c))
    for cell in removed:
        del coords[cell]

    # Undirected streets: (a, b, cost factor).
    streets = []
    for (r, c) in coords:
        for dr, dc in ((0, 1), (1, 0)):
            other = (r + dr, c + dc)
            if other in coords:
                major = (r % arterial == 0) if dr == 0 else (c % arterial == 0)
                streets.append(((r, c), other, 0.6 if major else 1.0))
    # Diagonal highways: cheaper per metre than any street.
    for _ in range(3 if not fixture else 1):
        r, c = rnd.randrange(rows // 4), rnd.randrange(cols // 2)
        step = rnd.choice((1, -1))
        while 0 <= r + 1 < rows and 0 <= c + step < cols:
            a, b = (r, c), (r + 1, c + step)
            if a in coords and b in coords:
                streets.append((a, b, 0.4))
            r, c = r + 1, c + step

    # Keep the largest connected part.
    neighbours = {cell: [] for cell in coords}
    for a, b, _ in streets:
        neighbours[a].append(b)
        neighbours[b].append(a)
    seen, best = set(), []
    for cell in coords:
        if cell in seen:
            continue
        part, queue = [cell], deque([cell])
        seen.add(cell)
        while queue:
            for n in neighbours[queue.popleft()]:
                if n not in seen:
                    seen.add(n)
                    part.append(n)
                    queue.append(n)
        if len(part) > len(best):
            best = part
    keep = set(best)

    # Row-major order keeps neighbouring streets near each other in memory.
    cells = sorted(keep)
    index = {cell: i for i, cell in enumerate(cells)}
    out_edges = [[] for _ in cells]
    for a, b, factor in streets:
        if a not in keep:
            continue
        weight = max(1, round(metres(coords[a], coords[b]) * factor))
        out_edges[index[a]].append((index[b], weight))
        out_edges[index[b]].append((index[a], weight))

    nodes, edges = [], []
    for i, cell in enumerate(cells):
        nodes.append((900000000 + i * 7, coords[cell][0], coords[cell][1],
                      len(edges), len(out_edges[i])))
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
    for name, lat_range, lon_range, target, seed in MAPS:
        nodes, edges = build(name, lat_range, lon_range, target, seed, fixture)
        with open(f"{out}/{name}.bin", "wb") as f:
            f.write(encode(nodes, edges))


if __name__ == "__main__":
    main()
