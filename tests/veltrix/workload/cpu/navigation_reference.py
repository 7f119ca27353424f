"""Checks the navigation workload's routes independently of its code.

usage: navigation_reference.py <directory>
The directory holds the maps (<name>.bin), "routes.txt" with one line per
route: "<index> <map> <start lat> <start lon> <stop lat> <stop lon> <start
node> <stop node> <distance>", and the route pages
"dijkstra-multiple-route-<ii>.html". For every route the ends must be the
nearest nodes (brute force, within a metre of the best, since the program
computes in single precision), the stop distance must equal a binary-heap
Dijkstra's, and the page's points must walk real edges from the start to
the stop whose weights sum to that distance. Prints "ok" or the problems;
exits 1 on any problem.
"""
import heapq
import math
import re
import struct
import sys

import numpy as np


def read_map(path):
    data = open(path, "rb").read()
    size, n, e = struct.unpack_from("<Iii", data, 0)
    assert size == len(data) - 4, "payload size"
    nodes = list(struct.iter_unpack("<qffii", data[12:12 + 24 * n]))
    edges = list(struct.iter_unpack("<ii", data[12 + 24 * n:12 + 24 * n + 8 * e]))
    adjacency = [edges[o:o + c] for (_, _, _, o, c) in nodes]
    coords = [(lat, lon) for (_, lat, lon, _, _) in nodes]
    return coords, adjacency


def km(a, b):
    la1, lo1, la2, lo2 = map(math.radians, (*a, *b))
    h = (math.sin((la2 - la1) / 2) ** 2
         + math.cos(la1) * math.cos(la2) * math.sin((lo2 - lo1) / 2) ** 2)
    return 2 * 6371.0 * math.asin(math.sqrt(h))


def nearest_km(radians, point):
    """The distance from point to the nearest of the (lat, lon) rows, in km:
    the haversine over every node at once."""
    la2, lo2 = math.radians(point[0]), math.radians(point[1])
    h = (np.sin((la2 - radians[:, 0]) / 2) ** 2
         + np.cos(radians[:, 0]) * math.cos(la2) * np.sin((lo2 - radians[:, 1]) / 2) ** 2)
    return float(np.min(2 * 6371.0 * np.arcsin(np.sqrt(h))))


def dijkstra(adjacency, start, stop):
    dist = {start: 0}
    heap = [(0, start)]
    while heap:
        d, u = heapq.heappop(heap)
        if u == stop:
            return d
        if d != dist[u]:
            continue
        for v, w in adjacency[u]:
            if d + w < dist.get(v, 1 << 62):
                dist[v] = d + w
                heapq.heappush(heap, (d + w, v))
    return None


def f32(text):
    return struct.unpack("<f", struct.pack("<f", float(text)))[0]


def main():
    folder = sys.argv[1]
    maps, problems = {}, []
    for line in open(f"{folder}/routes.txt"):
        i, name, *rest = line.split()
        slat, slon, tlat, tlon = map(float, rest[:4])
        start, stop, distance = map(int, rest[4:])
        if name not in maps:
            coords, adjacency = read_map(f"{folder}/{name}.bin")
            where = {}
            for k, c in enumerate(coords):
                where.setdefault(c, []).append(k)
            maps[name] = (coords, adjacency, where, np.radians(np.array(coords, dtype=np.float64)))
        coords, adjacency, where, _ = maps[name]
        for node, point in ((start, (slat, slon)), (stop, (tlat, tlon))):
            best = nearest_km(maps[name][3], point)
            if km(coords[node], point) > best + 0.001:
                problems.append(f"route {i}: node {node} is not nearest to {point}")
        expected = dijkstra(adjacency, start, stop)
        if expected != distance:
            problems.append(f"route {i}: distance {distance}, reference {expected}")
        page = open(f"{folder}/dijkstra-multiple-route-{int(i):02}.html").read()
        lines = re.search(r"<pre>(.*)</pre>", page, re.S).group(1).split("\n")
        if lines[-2:] != ["stop", ""]:
            problems.append(f"route {i}: text does not end with stop")
        walked, at = 0, start
        for text in lines[:-2]:
            lat, lon = text.split(" ")
            targets = [v for v in where.get((f32(lat), f32(lon)), [])]
            weights = [w for v, w in adjacency[at] if v in targets]
            if not weights:
                problems.append(f"route {i}: no edge from {at} to {text}")
                break
            at = [v for v, w in adjacency[at] if v in targets and w == min(weights)][0]
            walked += min(weights)
        if at != stop or walked != distance:
            problems.append(f"route {i}: text walks to {at} over {walked}")
    print("\n".join(problems) or "ok")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
