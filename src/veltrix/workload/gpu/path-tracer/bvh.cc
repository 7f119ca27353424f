#include "veltrix/workload/gpu/path-tracer/bvh.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "veltrix/check_exception.h"

namespace pathtrace {
namespace {

constexpr int kBuckets = 12;
// Ranges this small become leaves unless splitting them is cheaper.
constexpr size_t kMaxSahLeaf = 4;

struct Box {
  float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                 std::numeric_limits<float>::max()};
  float hi[3] = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                 -std::numeric_limits<float>::max()};

  void add(const Box& b) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], b.lo[a]);
      hi[a] = std::max(hi[a], b.hi[a]);
    }
  }
  void add(const float p[3]) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  float area() const {
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    return 2.0f * (dx * dy + dx * dz + dy * dz);
  }
};

struct Primitive {
  uint32_t triangle = 0;
  Box box;
  float centroid[3] = {0.0f, 0.0f, 0.0f};
};

struct Bucket {
  size_t count = 0;
  Box box;
};

// A range still to build; `patch` is the parent whose second-child index it
// fills, or -1 for a first child and the root.
struct Pending {
  size_t start = 0;
  size_t end = 0;
  int64_t patch = -1;
};

Primitive make_primitive(const Triangle& t, uint32_t index) {
  Primitive p;
  p.triangle = index;
  for (const float3* c : {&t.p0, &t.p1, &t.p2}) {
    const float xyz[3] = {c->x, c->y, c->z};
    for (float v : xyz) VELTRIX_CHECK(std::isfinite(v));
    p.box.add(xyz);
  }
  for (int a = 0; a < 3; ++a) p.centroid[a] = 0.5f * p.box.lo[a] + 0.5f * p.box.hi[a];
  return p;
}

// The bucket of centroid coordinate c on a centroid extent [lo, hi], lo < hi.
// Written so that an extent that overflows to infinity still yields 0..11.
int bucket_of(float c, float lo, float hi) {
  const float o = (c - lo) / (hi - lo);
  if (!(o > 0.0f)) return 0;
  const float scaled = kBuckets * o;
  return scaled >= kBuckets ? kBuckets - 1 : static_cast<int>(scaled);
}

int split_axis(const Box& centroids) {
  float extent[3];
  for (int a = 0; a < 3; ++a) extent[a] = centroids.hi[a] - centroids.lo[a];
  if (extent[0] > extent[1] && extent[0] > extent[2]) return 0;
  return extent[1] > extent[2] ? 1 : 2;
}

// Splits [start, end) at its middle, the records ordered around it by their
// centroid on `axis`.
size_t split_at_middle(std::vector<Primitive>& records, size_t start, size_t end, int axis) {
  const size_t mid = (start + end) / 2;
  std::nth_element(records.begin() + static_cast<ptrdiff_t>(start), records.begin() + static_cast<ptrdiff_t>(mid),
                   records.begin() + static_cast<ptrdiff_t>(end),
                   [axis](const Primitive& a, const Primitive& b) { return a.centroid[axis] < b.centroid[axis]; });
  return mid;
}

// The split point of [start, end) by the surface area heuristic, or `start`
// when the range should stay one leaf.
size_t split_by_sah(std::vector<Primitive>& records, size_t start, size_t end, int axis, const Box& bounds,
                    const Box& centroids) {
  const float lo = centroids.lo[axis], hi = centroids.hi[axis];
  Bucket buckets[kBuckets];
  for (size_t i = start; i < end; ++i) {
    Bucket& b = buckets[bucket_of(records[i].centroid[axis], lo, hi)];
    ++b.count;
    b.box.add(records[i].box);
  }
  float best_cost = 0.0f;
  int best = -1;
  const float area = bounds.area();
  for (int i = 0; i < kBuckets - 1; ++i) {
    Box left, right;
    size_t left_count = 0, right_count = 0;
    for (int j = 0; j <= i; ++j) {
      left.add(buckets[j].box);
      left_count += buckets[j].count;
    }
    for (int j = i + 1; j < kBuckets; ++j) {
      right.add(buckets[j].box);
      right_count += buckets[j].count;
    }
    const float cost = 1.0f + (static_cast<float>(left_count) * left.area() +
                               static_cast<float>(right_count) * right.area()) / area;
    if (best < 0 || cost < best_cost) {
      best_cost = cost;
      best = i;
    }
  }
  const size_t n = end - start;
  if (!(n > kMaxSahLeaf || best_cost < static_cast<float>(n))) return start;
  const auto first_right = std::partition(
      records.begin() + static_cast<ptrdiff_t>(start), records.begin() + static_cast<ptrdiff_t>(end),
      [&](const Primitive& p) { return bucket_of(p.centroid[axis], lo, hi) <= best; });
  const size_t mid = static_cast<size_t>(first_right - records.begin());
  // Only an extent too large for single precision puts every record on one
  // side; halving keeps the build finite.
  if (mid == start || mid == end) return split_at_middle(records, start, end, axis);
  return mid;
}

void write_box(const Box& box, LinearBVHNode* node) {
  node->min = float3{box.lo[0], box.lo[1], box.lo[2], 0.0f};
  node->max = float3{box.hi[0], box.hi[1], box.hi[2], 0.0f};
}

}  // namespace

std::vector<LinearBVHNode> build_bvh(std::vector<Triangle>& triangles) {
  VELTRIX_CHECK(!triangles.empty());
  VELTRIX_CHECK(triangles.size() <= std::numeric_limits<uint32_t>::max());
  std::vector<Primitive> records;
  records.reserve(triangles.size());
  for (size_t i = 0; i < triangles.size(); ++i) records.push_back(make_primitive(triangles[i], static_cast<uint32_t>(i)));

  std::vector<Triangle> ordered;
  ordered.reserve(triangles.size());
  std::vector<LinearBVHNode> nodes;
  // Nodes are numbered in the order they are made: depth first, first child
  // before second, which is the flattened order the kernels walk. An
  // explicit stack keeps a degenerate, deep tree off the call stack.
  std::vector<Pending> stack{{0, records.size(), -1}};
  while (!stack.empty()) {
    const Pending range = stack.back();
    stack.pop_back();
    const size_t index = nodes.size();
    nodes.emplace_back();
    if (range.patch >= 0) nodes[static_cast<size_t>(range.patch)].offset = static_cast<uint32_t>(index);

    Box bounds, centroids;
    for (size_t i = range.start; i < range.end; ++i) {
      bounds.add(records[i].box);
      centroids.add(records[i].centroid);
    }
    write_box(bounds, &nodes[index]);

    const size_t n = range.end - range.start;
    size_t mid = range.start;
    int axis = 0;
    if (n > 1) {
      axis = split_axis(centroids);
      if (centroids.lo[axis] == centroids.hi[axis]) {
        // Coincident centroids give one leaf, unless its count would not
        // fit the node's 16 bits.
        if (n > kMaxLeafTriangles) mid = (range.start + range.end) / 2;
      } else if (n <= 2) {
        mid = split_at_middle(records, range.start, range.end, axis);
      } else {
        mid = split_by_sah(records, range.start, range.end, axis, bounds, centroids);
      }
    }

    if (mid == range.start) {
      nodes[index].offset = static_cast<uint32_t>(ordered.size());
      nodes[index].axis_count = static_cast<uint32_t>(n) << 16;
      for (size_t i = range.start; i < range.end; ++i) ordered.push_back(triangles[records[i].triangle]);
    } else {
      nodes[index].axis_count = static_cast<uint32_t>(axis);
      stack.push_back({mid, range.end, static_cast<int64_t>(index)});
      stack.push_back({range.start, mid, -1});
    }
  }
  triangles.swap(ordered);
  return nodes;
}

}  // namespace pathtrace
