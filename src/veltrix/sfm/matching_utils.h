// Matching the features of two photographs: nearest descriptors through an
// approximate nearest-neighbour index, kept when clearly better than the
// second nearest (a ratio test on squared distances).
#pragma once

#include <cstddef>
#include <vector>

#include "base/image/image.h"
#include "veltrix/sfm/daisy_descriptors.h"
#include "veltrix/sfm/keypoint.h"

namespace veltrix::sfm {

// One candidate or kept match; 12 bytes, the element of the GPU
// feature-matching workload's match buffer.
struct MatchPairs {
  int query_index = 0;   // keypoint of the first image
  int train_index = 0;   // keypoint of the second image; -1 for no neighbour
  float distance = 0.0f; // squared Euclidean distance of the descriptors
};
static_assert(sizeof(MatchPairs) == 12);

// Replaces lists with one list per query descriptor: its k nearest train
// descriptors, nearest first, from an index built over the train set (M 16,
// construction breadth 40, seed 100, inserted in order). Positions the
// index cannot fill (a train set smaller than k) hold (query, -1, +inf).
// An empty train set fails "num_descriptor > 0". Runs on the calling
// thread.
void knn_match(std::vector<std::vector<MatchPairs>>& lists,
               const std::vector<std::vector<float>>& query,
               const std::vector<std::vector<float>>& train, size_t k);

// knn_match with the queries in parallel in the caller's oneTBB arena; the
// same result.
void knn_match_tbb(std::vector<std::vector<MatchPairs>>& lists,
                   const std::vector<std::vector<float>>& query,
                   const std::vector<std::vector<float>>& train, size_t k);

// Replaces output with the first entry of every list whose best distance
// d0 is below ratio x the second distance d1 (single precision); equal
// distances are rejected, a best of 0 against a positive second accepted.
// A list with fewer than two entries or without a second neighbour (index
// below 0) is rejected. Query order is kept.
void ratio_test(const std::vector<std::vector<MatchPairs>>& lists, std::vector<MatchPairs>& output,
                float ratio);

// Detects and describes up to `budget` keypoints of each image over
// `levels` pyramid levels (filling the two keypoint vectors), matches every
// descriptor of the first image to its two nearest of the second and
// returns the matches that pass the ratio test, in increasing query order.
// Matching is one-way. Runs on the calling thread.
std::vector<MatchPairs> find_good_matches(const base::Image<unsigned char>& first,
                                          const base::Image<unsigned char>& second, int budget,
                                          std::vector<KeyPoint>& first_keypoints,
                                          std::vector<KeyPoint>& second_keypoints, float ratio,
                                          int levels, const DaisyParams& params);

// find_good_matches with both images' extraction side by side and every
// inner step in parallel in the caller's oneTBB arena; the same result.
// Worker tasks compute with the caller's flush-to-zero mode.
std::vector<MatchPairs> find_good_matches_tbb(const base::Image<unsigned char>& first,
                                              const base::Image<unsigned char>& second, int budget,
                                              std::vector<KeyPoint>& first_keypoints,
                                              std::vector<KeyPoint>& second_keypoints, float ratio,
                                              int levels, const DaisyParams& params);

}  // namespace veltrix::sfm
