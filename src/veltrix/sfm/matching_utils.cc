/*
 * Extracts keypoints and descriptors from two images, puts the second image's descriptors into an
 * HNSW graph, queries it with each descriptor of the first and filters the answers by the ratio
 * test. Query and train indices are positions in the descriptor lists and carry through to the
 * returned matches. The serial and oneTBB paths share build_index, knn_query and ratio_test; they
 * differ in how extraction and queries are scheduled.
 */
#include "veltrix/sfm/matching_utils.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <limits>

#include "base/fpcr.h"
#include "base/parallel_fp.h"
#include "base/scoped_fpcr.h"
#include "veltrix/check_exception.h"
#include "veltrix/sfm/descriptor_index.h"
#include "veltrix/sfm/feature_mapping.h"

namespace veltrix::sfm {
namespace {

constexpr size_t kLinks = 16;
constexpr size_t kConstructionBreadth = 40;
constexpr size_t kSeed = 100;

}  // namespace

// The graph is built on one thread, in train order and with a fixed seed, so both matchers query
// the same graph for the same input. The first descriptor sets the dimension, and addPoint reads
// that many floats from each one, so all need the same length.
DescriptorIndex build_index(const std::vector<std::vector<float>>& train) {
  const size_t num_descriptor = train.size();
  VELTRIX_CHECK(num_descriptor > 0);
  DescriptorIndex result;
  result.space = std::make_unique<hnswlib::L2Space>(train.front().size());
  // hnswlib keeps a pointer into the space for its distance function, so the space must live as
  // long as the index; the result carries both.
  result.index = std::make_unique<hnswlib::HierarchicalNSW<float>>(
      result.space.get(), num_descriptor, kLinks, kConstructionBreadth, kSeed);
  // The label is the train position, which knn_query hands back as train_index.
  for (size_t j = 0; j < num_descriptor; ++j) result.index->addPoint(train[j].data(), j);
  return result;
}

void knn_query(const std::vector<float>& descriptor, int query_index, const DescriptorIndex& index,
               size_t k, std::vector<MatchPairs>& output) {
  auto found = index.index->searchKnn(descriptor.data(), k);
  output.assign(k, MatchPairs{query_index, -1, std::numeric_limits<float>::infinity()});
  // The queue yields the farthest first; fill from the last found position
  // down so that position 0 holds the nearest.
  for (size_t position = found.size(); position-- > 0;) {
    // Both names refer into the top of the queue, so they must be used before pop removes it.
    const auto& [distance, label] = found.top();
    output[position] = MatchPairs{query_index, static_cast<int>(label), distance};
    found.pop();
  }
}

void knn_match(std::vector<std::vector<MatchPairs>>& lists,
               const std::vector<std::vector<float>>& query,
               const std::vector<std::vector<float>>& train, size_t k) {
  lists.clear();
  lists.resize(query.size());
  const DescriptorIndex index = build_index(train);
  for (size_t i = 0; i < query.size(); ++i) {
    knn_query(query[i], static_cast<int>(i), index, k, lists[i]);
  }
}

void knn_match_tbb(std::vector<std::vector<MatchPairs>>& lists,
                   const std::vector<std::vector<float>>& query,
                   const std::vector<std::vector<float>>& train, size_t k) {
  lists.clear();
  // Sized before the loop so that each query writes only its own lists[i] and no task resizes the
  // outer vector; the index is shared between the tasks for searching.
  lists.resize(query.size());
  const DescriptorIndex index = build_index(train);
  base::run_parallel_fp([&](tbb::task_group_context& context) {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, query.size(), 1),
        [&](const tbb::blocked_range<size_t>& range) {
          for (size_t i = range.begin(); i < range.end(); ++i) {
            knn_query(query[i], static_cast<int>(i), index, k, lists[i]);
          }
        },
        tbb::auto_partitioner(), context);
  });
}

void ratio_test(const std::vector<std::vector<MatchPairs>>& lists, std::vector<MatchPairs>& output,
                float ratio) {
  output.clear();
  output.reserve(lists.size());
  for (const std::vector<MatchPairs>& list : lists) {
    // The index test is needed besides the distances: a missing second neighbour has d1 =
    // infinity, so a lone neighbour would otherwise pass the ratio below.
    if (list.size() < 2 || list[0].train_index < 0 || list[1].train_index < 0) continue;
    const float d0 = list[0].distance;
    const float d1 = list[1].distance;
    // With ratio 0.64 and d1 = 1, a d0 of 0.5 is kept and 0.7 is dropped. Using >= also drops 0
    // against 0.
    if (d0 >= ratio * d1) continue;
    output.push_back(list[0]);
  }
}

std::vector<MatchPairs> find_good_matches(const base::Image<unsigned char>& first,
                                          const base::Image<unsigned char>& second, int budget,
                                          std::vector<KeyPoint>& first_keypoints,
                                          std::vector<KeyPoint>& second_keypoints, float ratio,
                                          int levels, const DaisyParams& params) {
  std::vector<std::vector<float>> first_descriptors;
  std::vector<std::vector<float>> second_descriptors;
  feature_mapping(first, first_keypoints, first_descriptors, budget, levels, params);
  feature_mapping(second, second_keypoints, second_descriptors, budget, levels, params);
  std::vector<std::vector<MatchPairs>> lists;
  // Two neighbours are the fewest ratio_test accepts. A second image without descriptors fails the
  // check in build_index, even if there is nothing to query.
  knn_match(lists, first_descriptors, second_descriptors, 2);
  std::vector<MatchPairs> result;
  ratio_test(lists, result, ratio);
  return result;
}

std::vector<MatchPairs> find_good_matches_tbb(const base::Image<unsigned char>& first,
                                              const base::Image<unsigned char>& second, int budget,
                                              std::vector<KeyPoint>& first_keypoints,
                                              std::vector<KeyPoint>& second_keypoints, float ratio,
                                              int levels, const DaisyParams& params) {
  const base::ScopedFpcr restore;
  const uint64_t saved = restore.saved();
  // FPCR belongs to a thread and either task below may run on another one, so the caller's mode is
  // read here and passed to both.
  const bool flush = (saved & base::kFpcrFlushToZero) != 0;
  std::vector<std::vector<float>> first_descriptors;
  std::vector<std::vector<float>> second_descriptors;
  // The tasks fill separate vectors, and parallel_invoke returns only after both end, so the
  // matching below sees complete descriptors.
  tbb::parallel_invoke(
      [&] {
        base::ScopedFpcr restore_task(saved);
        base::set_flush_to_zero(flush);
        compute_keypoints_descriptors_tbb(first, first_keypoints, first_descriptors, budget, levels,
                                          params);
      },
      [&] {
        base::ScopedFpcr restore_task(saved);
        base::set_flush_to_zero(flush);
        compute_keypoints_descriptors_tbb(second, second_keypoints, second_descriptors, budget,
                                          levels, params);
      });
  std::vector<std::vector<MatchPairs>> lists;
  knn_match_tbb(lists, first_descriptors, second_descriptors, 2);
  std::vector<MatchPairs> result;
  ratio_test(lists, result, ratio);
  return result;
}

}  // namespace veltrix::sfm
