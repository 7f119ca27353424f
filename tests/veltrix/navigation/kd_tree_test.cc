// The nearest-node index against brute force, and its distance formula.
#include "veltrix/navigation/kd_tree.h"

#include <gtest/gtest.h>

#include <random>

#include "navigation_test_support.h"

namespace veltrix::navigation {
namespace {

using testing_support::make_map;

TEST(KdTreeTest, HaversineDistances) {
  const KdTreeNode waterloo(43.0f, -80.0f, 0);
  const float same[2] = {43.0f, -80.0f};
  EXPECT_EQ(haversine_distance(waterloo, same), 0.0f);
  const KdTreeNode origin(0.0f, 0.0f, 0);
  const float east[2] = {0.0f, 1.0f};
  EXPECT_NEAR(haversine_distance(origin, east), 111.19f, 0.01f);
  const float north[2] = {1.0f, 0.0f};
  EXPECT_NEAR(haversine_distance(origin, north), 111.19f, 0.01f);
}

TEST(KdTreeTest, EmptyAndSingleNodeTrees) {
  const float point[2] = {43.4f, -80.5f};
  KdTree empty;
  auto [none, far] = empty.nearest(point);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(far, 3.4028235e38f);

  std::shared_ptr<Map> one = make_map({{10.0f, 20.0f}}, {});
  for (const auto& query : {std::pair{43.4f, -80.5f}, std::pair{-60.0f, 170.0f}}) {
    const float q[2] = {query.first, query.second};
    EXPECT_EQ(one->find_node(q), 0);
  }
}

// Random maps over one of the workload's boxes: the search prunes with the
// distance to the split line, so a wrong bound would show as a farther node.
TEST(KdTreeTest, NearestEqualsBruteForce) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> latitude(43.2f, 43.7f), longitude(-80.9f, -80.1f);
  std::vector<std::pair<float, float>> coordinates;
  for (int i = 0; i < 3000; ++i) coordinates.emplace_back(latitude(random), longitude(random));
  // Exact duplicates and shared coordinates exercise equal keys.
  coordinates.push_back(coordinates[10]);
  coordinates.emplace_back(coordinates[20].first, coordinates[30].second);
  std::shared_ptr<Map> map = make_map(coordinates, {});
  const KdTree& tree = map->index();

  for (int q = 0; q < 10000; ++q) {
    const float point[2] = {latitude(random), longitude(random)};
    float best = 3.4028235e38f;
    for (const KdTreeNode& node : tree.nodes()) best = std::min(best, haversine_distance(node, point));
    auto [found, distance] = tree.nearest(point);
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(distance, best) << point[0] << " " << point[1];
    ASSERT_EQ(haversine_distance(*found, point), distance);
  }
  // A query at a node's coordinates finds a node there.
  for (int i : {0, 10, 1500, 2999}) {
    const float point[2] = {coordinates[i].first, coordinates[i].second};
    auto [found, distance] = tree.nearest(point);
    EXPECT_EQ(distance, 0.0f);
    EXPECT_EQ(found->latitude, point[0]);
    EXPECT_EQ(found->longitude, point[1]);
    if (i != 10) {
      EXPECT_EQ(found->index, i);
    }
  }
}

}  // namespace
}  // namespace veltrix::navigation
