// The approximate nearest-neighbour index over one image's descriptors
// (hnswlib), behind knn_match.
#pragma once

// hnswlib's prefetches read the entry after the last one of a link list,
// past the list's allocation: harmless for a prefetch, but AddressSanitizer
// stops there. Address-sanitized builds leave out its hand-vectorised paths,
// prefetches included.
#if defined(__SANITIZE_ADDRESS__)
#define VELTRIX_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRIX_ADDRESS_SANITIZED 1
#endif
#endif
#if defined(VELTRIX_ADDRESS_SANITIZED) && !defined(NO_MANUAL_VECTORIZATION)
#define NO_MANUAL_VECTORIZATION
#endif
#include <hnswlib/hnswlib.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "veltrix/sfm/matching_utils.h"

namespace veltrix::sfm {

// The space (squared Euclidean distance over floats) and the index over it;
// the index refers to the space, so both live together.
struct DescriptorIndex {
  std::unique_ptr<hnswlib::L2Space> space;
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> index;
};

// Indexes train descriptor j under label j, in order, on the calling
// thread: capacity = their number, M 16, construction breadth 40, seed
// 100; the dimension is the first descriptor's length. An empty set fails
// "num_descriptor > 0".
DescriptorIndex build_index(const std::vector<std::vector<float>>& train);

// Sets output to k entries: the nearest neighbours of descriptor, nearest
// first, as (query_index, label, squared distance); positions without a
// neighbour hold (query_index, -1, +inf). Safe to call from many threads.
void knn_query(const std::vector<float>& descriptor, int query_index, const DescriptorIndex& index,
               size_t k, std::vector<MatchPairs>& output);

}  // namespace veltrix::sfm
