// The fixed tables of the BC7 block format (partitions, anchor texels,
// interpolation weights, per-mode field widths) and the encoder's partition
// examination order.
#pragma once

#include <cstdint>

namespace codecs {

// Field widths of one BC7 mode, as the published format lists them.
struct BC7ModeInfo {
  uint32_t subsets;          // 1, 2 or 3
  uint32_t partition_bits;   // 0, 4 or 6
  uint32_t rotation_bits;    // 0 or 2
  uint32_t selection_bits;   // index-selection bits: 0 or 1
  uint32_t color_bits;       // stored bits per colour channel, p-bit not counted
  uint32_t alpha_bits;       // stored alpha bits; 0 when alpha is implied 255
  uint32_t endpoint_pbits;   // 1 when each endpoint has its own p-bit
  uint32_t shared_pbits;     // 1 when both endpoints of a subset share one
  uint32_t index_bits;       // primary index width
  uint32_t index_bits2;      // secondary index width; 0 when absent
};

// Modes 0 to 7.
extern const BC7ModeInfo kBC7Modes[8];

// Subset of texel i (row-major) in two-subset partition p: 0 or 1.
extern const uint8_t kBC7Partition2[64][16];
// Subset of texel i in three-subset partition p: 0, 1 or 2.
extern const uint8_t kBC7Partition3[64][16];
// Anchor texel of subset 1 of two-subset partition p.
extern const uint8_t kBC7Anchor2[64];
// Anchor texels of subsets 1 and 2 of three-subset partition p.
extern const uint8_t kBC7Anchor3Second[64];
extern const uint8_t kBC7Anchor3Third[64];

// Interpolation weights (0 to 64) of 2-, 3- and 4-bit indices.
extern const uint32_t kBC7Weights2[4];
extern const uint32_t kBC7Weights3[8];
extern const uint32_t kBC7Weights4[16];

// The weights of `bits`-bit indices (2, 3 or 4).
const uint32_t* bc7_weights(uint32_t bits);

// The anchor texel of `subset` in `partition` of a mode with `subsets`
// subsets: 0 for subset 0.
uint32_t bc7_anchor(uint32_t subsets, uint32_t partition, uint32_t subset);

// The order in which the partition estimator examines two-subset partitions.
extern const uint8_t kBC7PartitionOrder[64];

// True when the partition at examination position `position` (14 to 34) is
// examined once `best` is the best of the first 14 positions; true for any
// other position.
bool bc7_partition_admitted(uint32_t position, uint32_t best);

}  // namespace codecs
