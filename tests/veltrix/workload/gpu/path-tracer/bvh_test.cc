#include "veltrix/workload/gpu/path-tracer/bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "veltrix/check_exception.h"

namespace pathtrace {
namespace {

// The reserved word of a triangle carries its original index, so the tests
// can follow triangles through the reordering.
Triangle triangle(float3 a, float3 b, float3 c, uint32_t id) {
  Triangle t;
  t.p0 = a;
  t.p1 = b;
  t.p2 = c;
  t.reserved[0] = id;
  return t;
}

Triangle small_triangle_at(float x, float y, float z, uint32_t id, float size = 0.1f) {
  return triangle({x, y, z}, {x + size, y, z}, {x, y + size, z}, id);
}

const float3& corner(const Triangle& t, int k) { return k == 0 ? t.p0 : k == 1 ? t.p1 : t.p2; }

bool inside(const float3& p, const LinearBVHNode& n) {
  return p.x >= n.min.x && p.y >= n.min.y && p.z >= n.min.z && p.x <= n.max.x && p.y <= n.max.y && p.z <= n.max.z;
}

bool nested(const LinearBVHNode& child, const LinearBVHNode& parent) {
  return inside(child.min, parent) && inside(child.max, parent);
}

TEST(BvhTest, OneTriangleIsOneLeaf) {
  std::vector<Triangle> triangles{triangle({1, 2, 3}, {4, 0, 3}, {2, 5, -1}, 0)};
  const std::vector<LinearBVHNode> nodes = build_bvh(triangles);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].offset, 0u);
  EXPECT_EQ(nodes[0].axis_count, 0x00010000u);
  EXPECT_EQ(nodes[0].min.x, 1.0f);
  EXPECT_EQ(nodes[0].min.y, 0.0f);
  EXPECT_EQ(nodes[0].min.z, -1.0f);
  EXPECT_EQ(nodes[0].max.x, 4.0f);
  EXPECT_EQ(nodes[0].max.y, 5.0f);
  EXPECT_EQ(nodes[0].max.z, 3.0f);
  EXPECT_EQ(nodes[0].min.w, 0.0f);
  EXPECT_EQ(nodes[0].reserved[0] | nodes[0].reserved[1], 0u);
}

TEST(BvhTest, CoincidentCentroidsMakeOneLeaf) {
  // Three triangles of different size around the same centroid (1, 1, 1).
  std::vector<Triangle> triangles;
  for (uint32_t i = 0; i < 3; ++i) {
    const float s = 1.0f + static_cast<float>(i);
    triangles.push_back(triangle({1 - s, 1 - s, 1 - s}, {1 + s, 1, 1}, {1, 1 + s, 1 + s}, i));
  }
  const std::vector<LinearBVHNode> nodes = build_bvh(triangles);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].axis_count, 3u << 16);
}

TEST(BvhTest, TwoTrianglesSplitInOrder) {
  // The split axis is y (largest centroid extent); the triangle with the
  // smaller y comes first whatever the input order.
  std::vector<Triangle> triangles{small_triangle_at(0, 5, 0, 7), small_triangle_at(1, 0, 0, 8)};
  const std::vector<LinearBVHNode> nodes = build_bvh(triangles);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].axis_count, 1u);
  EXPECT_EQ(nodes[0].offset, 2u);
  EXPECT_EQ(nodes[1].axis_count, 0x00010000u);
  EXPECT_EQ(nodes[1].offset, 0u);
  EXPECT_EQ(nodes[2].axis_count, 0x00010000u);
  EXPECT_EQ(nodes[2].offset, 1u);
  EXPECT_EQ(triangles[0].reserved[0], 8u);
  EXPECT_EQ(triangles[1].reserved[0], 7u);
}

TEST(BvhTest, SmallRangesSplitOnlyWhenCheaper) {
  const struct {
    int count;
    float spacing;  // between centroids along x
    float size;     // of each triangle
    bool split;
  } cases[] = {
      {4, 0.001f, 10.0f, false},  // overlapping: every split costs about 5
      {4, 10.0f, 0.1f, true},     // far apart: splitting is cheap
      {5, 0.001f, 10.0f, true},   // five or more always split
      {2, 0.001f, 10.0f, true},   // two always split
  };
  for (const auto& c : cases) {
    std::vector<Triangle> triangles;
    for (int i = 0; i < c.count; ++i)
      triangles.push_back(small_triangle_at(c.spacing * static_cast<float>(i), 0, 0, static_cast<uint32_t>(i), c.size));
    const std::vector<LinearBVHNode> nodes = build_bvh(triangles);
    EXPECT_EQ(!nodes[0].is_leaf(), c.split) << c.count << " " << c.spacing;
  }
}

TEST(BvhTest, LeafCountsFitSixteenBits) {
  // 70,000 copies of one triangle: all centroids coincide, yet no leaf may
  // claim more than 65,535.
  std::vector<Triangle> triangles(70000, small_triangle_at(0, 0, 0, 0));
  for (uint32_t i = 0; i < triangles.size(); ++i) triangles[i].reserved[0] = i;
  const std::vector<LinearBVHNode> nodes = build_bvh(triangles);
  size_t covered = 0;
  for (const LinearBVHNode& n : nodes) {
    if (!n.is_leaf()) continue;
    EXPECT_EQ(n.offset, covered);
    EXPECT_LE(n.count(), kMaxLeafTriangles);
    covered += n.count();
  }
  EXPECT_EQ(covered, 70000u);
  EXPECT_EQ(nodes.size(), 3u);
}

TEST(BvhTest, RejectsWhatItCannotBuild) {
  std::vector<Triangle> none;
  EXPECT_THROW(build_bvh(none), veltrix::CheckException);
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    std::vector<Triangle> triangles{small_triangle_at(0, 0, 0, 0), small_triangle_at(1, 1, 1, 1)};
    triangles[1].p2.y = bad;
    EXPECT_THROW(build_bvh(triangles), veltrix::CheckException) << bad;
  }
}

// A random soup of 10k triangles: the structure's invariants, checked
// without the builder's own bookkeeping.
class BvhSoupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(20261218);
    std::uniform_real_distribution<float> position(-50.0f, 50.0f);
    std::uniform_real_distribution<float> offset(-2.0f, 2.0f);
    for (uint32_t i = 0; i < 10000; ++i) {
      const float3 c{position(random), position(random), position(random) * 0.2f};
      auto near = [&] { return float3{c.x + offset(random), c.y + offset(random), c.z + offset(random)}; };
      original_.push_back(triangle(near(), near(), near(), i));
    }
    triangles_ = original_;
    nodes_ = build_bvh(triangles_);
  }

  std::vector<Triangle> original_;
  std::vector<Triangle> triangles_;
  std::vector<LinearBVHNode> nodes_;
};

TEST_F(BvhSoupTest, LeavesPartitionTheTrianglesAndBoxesNest) {
  ASSERT_EQ(triangles_.size(), original_.size());
  // Leaves in array order cover the list from its start without gaps.
  size_t next = 0;
  std::vector<int> seen(original_.size(), 0);
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const LinearBVHNode& n = nodes_[i];
    EXPECT_EQ(n.min.w, 0.0f);
    EXPECT_EQ(n.reserved[0] | n.reserved[1], 0u);
    if (!n.is_leaf()) {
      EXPECT_LE(n.axis(), 2u);
      ASSERT_LT(n.offset, nodes_.size());
      ASSERT_GT(n.offset, i + 1);
      EXPECT_TRUE(nested(nodes_[i + 1], n)) << i;
      EXPECT_TRUE(nested(nodes_[n.offset], n)) << i;
      continue;
    }
    EXPECT_EQ(n.axis(), 0u);
    EXPECT_LE(n.count(), 4u);
    ASSERT_EQ(n.offset, next) << i;
    for (uint32_t k = n.offset; k < n.offset + n.count(); ++k) {
      const Triangle& t = triangles_[k];
      ++seen[t.reserved[0]];
      for (int c = 0; c < 3; ++c) EXPECT_TRUE(inside(corner(t, c), n)) << k;
      // Moved whole: the reordered record is the original one.
      EXPECT_EQ(t.p1.y, original_[t.reserved[0]].p1.y);
    }
    next += n.count();
  }
  EXPECT_EQ(next, triangles_.size());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
}

struct RayHit {
  float t = std::numeric_limits<float>::infinity();
  uint32_t id = 0;
};

// Moller-Trumbore; the same function serves both searches, so a triangle
// gives the same distance through either.
void intersect(const float3& o, const float3& d, const Triangle& t, RayHit* hit) {
  const float e1[3] = {t.p1.x - t.p0.x, t.p1.y - t.p0.y, t.p1.z - t.p0.z};
  const float e2[3] = {t.p2.x - t.p0.x, t.p2.y - t.p0.y, t.p2.z - t.p0.z};
  const float p[3] = {d.y * e2[2] - d.z * e2[1], d.z * e2[0] - d.x * e2[2], d.x * e2[1] - d.y * e2[0]};
  const float det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
  if (std::fabs(det) < 1e-12f) return;
  const float inv = 1.0f / det;
  const float s[3] = {o.x - t.p0.x, o.y - t.p0.y, o.z - t.p0.z};
  const float u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
  if (u < 0.0f || u > 1.0f) return;
  const float q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
  const float v = (d.x * q[0] + d.y * q[1] + d.z * q[2]) * inv;
  if (v < 0.0f || u + v > 1.0f) return;
  const float distance = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
  if (distance > 0.0f && distance < hit->t) {
    hit->t = distance;
    hit->id = t.reserved[0];
  }
}

// Slab test against a box widened a little, so rounding cannot hide a hit
// that lies on a face of the box.
bool hits_box(const float3& o, const float3& d, const LinearBVHNode& n, float t_max) {
  const float lo[3] = {n.min.x - 1e-3f, n.min.y - 1e-3f, n.min.z - 1e-3f};
  const float hi[3] = {n.max.x + 1e-3f, n.max.y + 1e-3f, n.max.z + 1e-3f};
  const float origin[3] = {o.x, o.y, o.z}, direction[3] = {d.x, d.y, d.z};
  float t0 = 0.0f, t1 = t_max;
  for (int a = 0; a < 3; ++a) {
    const float inv = 1.0f / direction[a];
    float near = (lo[a] - origin[a]) * inv, far = (hi[a] - origin[a]) * inv;
    if (near > far) std::swap(near, far);
    t0 = std::max(t0, near);
    t1 = std::min(t1, far);
    if (t0 > t1) return false;
  }
  return true;
}

TEST_F(BvhSoupTest, ClosestHitMatchesBruteForce) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  int hits = 0;
  for (int r = 0; r < 10000; ++r) {
    const float3 o{60.0f * unit(random), 60.0f * unit(random), 15.0f * unit(random)};
    float3 d{unit(random), unit(random), unit(random)};
    if (d.x == 0.0f || d.y == 0.0f || d.z == 0.0f) continue;

    RayHit brute;
    for (const Triangle& t : original_) intersect(o, d, t, &brute);

    RayHit traced;
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
      const LinearBVHNode& n = nodes_[stack.back()];
      const uint32_t index = stack.back();
      stack.pop_back();
      if (!hits_box(o, d, n, traced.t)) continue;
      if (n.is_leaf()) {
        for (uint32_t k = n.offset; k < n.offset + n.count(); ++k) intersect(o, d, triangles_[k], &traced);
      } else {
        stack.push_back(n.offset);
        stack.push_back(index + 1);
      }
    }
    ASSERT_EQ(traced.t, brute.t) << "ray " << r;
    if (std::isfinite(brute.t)) {
      ++hits;
      // Equal distances from two triangles are possible; only then may the
      // triangles differ.
      if (traced.id != brute.id) {
        EXPECT_EQ(traced.t, brute.t);
      }
    }
  }
  // The rays are meant to hit often enough to test something.
  EXPECT_GT(hits, 1000);
}

}  // namespace
}  // namespace pathtrace
