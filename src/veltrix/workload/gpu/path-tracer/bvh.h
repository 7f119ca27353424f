// The bounding volume hierarchy the path tracer's kernels traverse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "veltrix/workload/gpu/path-tracer/scene_records.h"

namespace pathtrace {

// One flattened node (48 bytes, crosses to the device). Node 0 is the root;
// an interior node's first child follows it, `offset` is its second child;
// a leaf's `offset` is its first triangle. `axis_count` holds the split axis
// (0 x, 1 y, 2 z) of an interior node in bits 0-15 and the triangle count
// of a leaf (1..65535) in bits 16-31: a node is a leaf when the count is
// not 0.
struct LinearBVHNode {
  float3 min;
  float3 max;
  uint32_t offset = 0;
  uint32_t axis_count = 0;
  uint32_t reserved[2] = {0, 0};

  bool is_leaf() const { return (axis_count >> 16) != 0; }
  uint32_t count() const { return axis_count >> 16; }
  uint32_t axis() const { return axis_count & 0xFFFF; }
};

static_assert(sizeof(LinearBVHNode) == 48);
static_assert(offsetof(LinearBVHNode, max) == 16 && offsetof(LinearBVHNode, offset) == 32 &&
              offsetof(LinearBVHNode, axis_count) == 36 && offsetof(LinearBVHNode, reserved) == 40);

// The most triangles one leaf holds: its count has 16 bits.
inline constexpr size_t kMaxLeafTriangles = 65535;

// Builds the hierarchy over `triangles` top-down with a 12-bucket surface
// area heuristic, reorders `triangles` so that every leaf covers one
// contiguous run, and returns the nodes flattened depth-first. Ranges of
// up to 4 triangles become leaves unless a split is cheaper; a range whose
// centroids coincide on the split axis becomes one leaf, or, above
// kMaxLeafTriangles, is halved. Throws veltrix::CheckException for an empty
// list or a non-finite corner position.
std::vector<LinearBVHNode> build_bvh(std::vector<Triangle>& triangles);

}  // namespace pathtrace
