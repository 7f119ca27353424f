// Tables shared by the Advanced SIMD FAST row kernel and its scalar twin.
#pragma once

#include <cstdint>

namespace base::fast_detect_tables {

// For each 4-bit lane mask: the positions of its set bits in increasing
// order, padded with zeros.
inline constexpr int32_t kNibblePositions[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0},
    {1, 2, 0, 0}, {0, 1, 2, 0}, {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0},
    {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};

// The number of set bits of each 4-bit lane mask.
inline constexpr int kNibbleCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Writes the four positions of `nibble` plus `column` at `output` and
// returns how many of them are candidates.
inline int emit_nibble(unsigned nibble, int column, int32_t* output) {
  for (int i = 0; i < 4; ++i) output[i] = kNibblePositions[nibble][i] + column;
  return kNibbleCount[nibble];
}

}  // namespace base::fast_detect_tables
