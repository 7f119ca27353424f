/*
 * Arranges map coordinates into a balanced tree inside one array and answers nearest-node queries
 * by great-circle distance. The constructor copies the coordinates, build() partitions the array
 * around medians and links its elements by pointer, and nearest() hands search() an empty best
 * pair that the recursion improves in place. The links are addresses within nodes_, so the vector
 * must not grow or reallocate once building has begun.
 */
#include "veltrix/navigation/kd_tree.h"

#include <algorithm>
#include <cmath>

#include "veltrix/navigation/map.h"

namespace veltrix::navigation {

float haversine_distance(const KdTreeNode& a, const float b[2]) {
  constexpr float k = 0.017453292f;  // degrees to radians
  const float dlat = (b[0] - a.latitude) * k;
  const float dlon = (b[1] - a.longitude) * k;
  const float s1 = static_cast<float>(std::sin(static_cast<double>(dlat * 0.5f)));
  const float s2 = static_cast<float>(std::sin(static_cast<double>(dlon * 0.5f)));
  const double c1 = std::cos(static_cast<double>(a.latitude * k));
  const double c2 = std::cos(static_cast<double>(b[0] * k));
  const float h = static_cast<float>(
      std::fma(c1 * c2 * s2, static_cast<double>(s2), static_cast<double>(s1 * s1)));
  const double c = std::atan2(std::sqrt(static_cast<double>(h)),
                              std::sqrt(static_cast<double>(1.0f - h)));
  // The half angle from atan2 is doubled and scaled by the Earth's mean radius in kilometres;
  // points one degree of latitude apart give about 0.01745 * 6371 = 111.2.
  return static_cast<float>(2.0 * c) * 6371.0f;
}

KdTree::KdTree(int dimensions, const std::vector<MapNode>& nodes) : dimensions_(dimensions) {
  nodes_.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i)
    nodes_.emplace_back(nodes[i].latitude_, nodes[i].longitude_, static_cast<int32_t>(i));
  root_ = build(0, static_cast<int>(nodes_.size()), 0);
}

// Recursion depth is the tree's height, at most log2(n) + 1, since every
// split halves the range.
KdTreeNode* KdTree::build(int begin, int end, int axis) {
  if (begin >= end) return nullptr;
  const int mid = begin + (end - begin) / 2;
  auto less = [axis](const KdTreeNode& x, const KdTreeNode& y) {
    return axis == 0 ? x.latitude < y.latitude : x.longitude < y.longitude;
  };
  std::nth_element(nodes_.begin() + begin, nodes_.begin() + mid, nodes_.begin() + end, less);
  const int next = (axis + 1) % dimensions_;
  // The median is in its final place by now: the recursive calls reorder just the ranges on either
  // side of mid, so this address stays right.
  KdTreeNode* node = &nodes_[mid];
  node->left = build(begin, mid, next);
  node->right = build(mid + 1, end, next);
  return node;
}

std::pair<const KdTreeNode*, float> KdTree::nearest(const float point[2]) const {
  std::pair<const KdTreeNode*, float> best{nullptr, kNoDistance};
  search(root_, 0, point, best);
  return best;
}

// Bounded by the tree's height, as build() is.
void KdTree::search(const KdTreeNode* node, int axis, const float point[2],
                    std::pair<const KdTreeNode*, float>& best) const {
  if (node == nullptr) return;
  const float d = haversine_distance(*node, point);
  if (d < best.second) best = {node, d};
  // Nothing can be nearer than zero, so the remaining branches are skipped.
  if (best.second == 0.0f) return;
  float diff;
  float probe[2];
  if (axis == 1) {
    diff = node->longitude - point[1];
    probe[0] = node->latitude;
    probe[1] = point[1];
  } else {
    diff = node->latitude - point[0];
    probe[0] = point[0];
    probe[1] = node->longitude;
  }
  // The distance from the node to the point that shares the node's other
  // coordinate: how far the far side of the split lies at least.
  const float e = haversine_distance(*node, probe);
  const int next = (axis + 1) % dimensions_;
  // A positive diff puts the point below the split, where build() left the smaller coordinates.
  // Nodes equal to the median may lie on either side; with diff 0 the right is taken first, and e
  // is then 0, so the left is still tried while the best is above 0.
  const KdTreeNode* near_side = diff > 0 ? node->left : node->right;
  const KdTreeNode* far_side = diff > 0 ? node->right : node->left;
  search(near_side, next, point, best);
  if (e < best.second) search(far_side, next, point, best);
}

}  // namespace veltrix::navigation
