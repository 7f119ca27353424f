// The nearest-node index of a road map: a two-dimensional k-d tree over the
// node coordinates, splitting on latitude and longitude alternately, with
// great-circle (haversine) distances in kilometres.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace veltrix::navigation {

struct MapNode;

// One indexed map node; left and right point into the owning tree's array.
struct KdTreeNode {
  KdTreeNode(float latitude, float longitude, int32_t index)
      : latitude(latitude), longitude(longitude), index(index) {}

  float latitude;
  float longitude;
  int32_t index;  // of the map node
  KdTreeNode* left = nullptr;
  KdTreeNode* right = nullptr;
};

// Kilometres between a node and a (latitude, longitude) point in degrees,
// computed in a fixed mix of single and double precision so every build
// gives the same bits.
float haversine_distance(const KdTreeNode& a, const float b[2]);

// A balanced k-d tree, read-only after construction: any number of threads
// may search it at once. Not copyable, since its nodes point into its own
// array.
class KdTree {
 public:
  // The distance nearest() reports when there is no node.
  static constexpr float kNoDistance = 3.4028235e38f;

  // An empty tree.
  KdTree() = default;
  // Indexes the nodes' coordinates (node i gets index i). `dimensions` is 2
  // for maps: axis 0 latitude, axis 1 longitude.
  KdTree(int dimensions, const std::vector<MapNode>& nodes);

  KdTree(const KdTree&) = delete;
  KdTree& operator=(const KdTree&) = delete;

  // The node nearest to `point` (latitude, longitude) and its distance in
  // km; (null, kNoDistance) for an empty tree. Of equally near nodes, the
  // one the search reaches first.
  std::pair<const KdTreeNode*, float> nearest(const float point[2]) const;

  const KdTreeNode* root() const { return root_; }
  int dimensions() const { return dimensions_; }
  const std::vector<KdTreeNode>& nodes() const { return nodes_; }

 private:
  KdTreeNode* build(int begin, int end, int axis);
  void search(const KdTreeNode* node, int axis, const float point[2],
              std::pair<const KdTreeNode*, float>& best) const;

  KdTreeNode* root_ = nullptr;
  int dimensions_ = 2;
  std::vector<KdTreeNode> nodes_;
};

}  // namespace veltrix::navigation
