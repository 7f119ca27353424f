/*
 * Ranks two-subset partitions of a 4x4 block by approximate error, without fitting real endpoints.
 * Each candidate splits the texels into two groups, and each group is scored against a palette
 * running from its per-channel minimum to its per-channel maximum. One error total runs through
 * both groups and is checked against the best so far, so a poor candidate stops early. An optional
 * filter uses the winner of the first 14 positions to skip later ones.
 */
#include "veltrix/codecs/bc7_partition.h"

#include <algorithm>
#include <cstring>

#include "veltrix/codecs/bc7_encoder.h"
#include "veltrix/codecs/bc7_fit.h"
#include "veltrix/codecs/bc7_tables.h"

namespace codecs {
namespace {

// Adds the estimate of one subset to `running`; false as soon as the sum
// reaches `limit`, where the candidate can no longer win. Alpha is a
// template argument so that the channel and palette loops have fixed trip
// counts: this runs for every candidate partition of every block.
template <bool alpha>
bool estimate_subset(const RGBA8* texels, uint32_t count, const uint32_t weights[4], bool perceptual,
                     uint64_t limit, uint64_t& running) {
  constexpr uint32_t channels = alpha ? 4 : 3;
  int32_t lo[4] = {255, 255, 255, 255};
  int32_t hi[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t c = 0; c < channels; ++c) {
      lo[c] = std::min<int32_t>(lo[c], texels[i].c[c]);
      hi[c] = std::max<int32_t>(hi[c], texels[i].c[c]);
    }
  constexpr uint32_t entries = alpha ? 4 : 8;
  const uint32_t* w = alpha ? kBC7Weights2 : kBC7Weights3;
  uint32_t palette[8][4] = {};
  int32_t dir[4] = {};
  for (uint32_t c = 0; c < channels; ++c) dir[c] = hi[c] - lo[c];
  int32_t boundary[8] = {};
  int32_t previous = 0;
  for (uint32_t k = 0; k < entries; ++k) {
    int32_t projection = 0;
    for (uint32_t c = 0; c < channels; ++c) {
      // Adding 32 before the shift rounds to nearest: weight 21 between 0 and 100 gives 2132 >> 6
      // = 33, not 32.
      palette[k][c] = static_cast<uint32_t>(((64 - static_cast<int32_t>(w[k])) * lo[c] +
                                             static_cast<int32_t>(w[k]) * hi[c] + 32) >> 6);
      projection += static_cast<int32_t>(palette[k][c]) * dir[c];
    }
    // Midpoint between neighbouring entries along dir. In one channel spanning 0 to 100, entries 0
    // and 33 project to 0 and 3300, so the boundary is 1650: value 16 (1600) stays at index 0,
    // value 17 (1700) moves to 1.
    if (k > 0) boundary[k] = (previous + projection + 1) >> 1;
    previous = projection;
  }
  for (uint32_t i = 0; i < count; ++i) {
    int32_t projection = 0;
    for (uint32_t c = 0; c < channels; ++c) projection += texels[i].c[c] * dir[c];
    uint32_t index = 0;
    // Boundaries never decrease, so the last one reached names the entry. In a flat subset all are
    // 0 and the last entry is taken, which equals the texel colour.
    for (uint32_t k = 1; k < entries; ++k)
      if (boundary[k] <= projection) index = k;
    running += bc7_texel_error(texels[i].c, palette[index], weights, perceptual, alpha);
    if (running >= limit) return false;
  }
  return true;
}

}  // namespace

uint32_t bc7_estimate_partition(const uint8_t pixels[64], const BC7EncodeParams& params, const uint32_t weights[4],
                                uint32_t mode) {
  const uint32_t limit = std::min<uint32_t>(params.partition_limit, 64);
  if (limit < 2) return 0;
  const bool alpha = mode == 7;
  RGBA8 texels[16];
  std::memcpy(texels, pixels, sizeof texels);

  uint64_t best_error = UINT64_MAX;
  uint32_t best = 0;
  uint32_t first_stage = 0;
  for (uint32_t i = 0; i < limit && best_error > 0; ++i) {
    const uint32_t p = kBC7PartitionOrder[i];
    if (params.partition_filter && !bc7_partition_admitted(i, first_stage)) {
      // Being turned away at position 34 ends the search, so later positions are not examined
      // either.
      if (i == 34) break;
      continue;
    }
    RGBA8 subsets[2][16];
    uint32_t counts[2] = {};
    for (uint32_t t = 0; t < 16; ++t) {
      const uint32_t s = kBC7Partition2[p][t];
      subsets[s][counts[s]++] = texels[t];
    }
    uint64_t error = 0;
    const auto estimate = alpha ? estimate_subset<true> : estimate_subset<false>;
    // The second subset continues from the first one's error and is skipped once the first has
    // reached best_error.
    const bool whole = estimate(subsets[0], counts[0], weights, params.perceptual_error, best_error, error) &&
                       estimate(subsets[1], counts[1], weights, params.perceptual_error, best_error, error);
    if (whole && error < best_error) {
      best_error = error;
      best = p;
    }
    // Must follow the update of best, so that position 13 itself can be the first-stage winner.
    if (i == 13) first_stage = best;
    // The filter's last gate: past position 34 only a winning 34 goes on.
    if (params.partition_filter && i == 34 && best != 34) break;
  }
  return best;
}

}  // namespace codecs
