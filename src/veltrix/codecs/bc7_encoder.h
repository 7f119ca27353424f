// Encoding of one 4x4 block of 8-bit RGBA texels as a 16-byte BC7 block.
// Opaque blocks go to mode 6 or 1, blocks with alpha to mode 6, 5 or 7;
// rotation and index selection are always 0.
#pragma once

#include <cstdint>

#include "veltrix/codecs/bc7_fit.h"

namespace codecs {

// The caller's encoder settings.
struct BC7EncodeParams {
  uint32_t partition_limit = 32;     // candidate partitions examined (at most 64); 0 disables mode 1
  uint32_t channel_weights[4] = {128, 64, 16, 32};  // error weights R, G, B, A
  uint32_t search_level = 0;         // 0: no extra refinement
  bool perceptual_error = false;     // luma/chroma error; scales the weights
  bool least_squares = true;         // least-squares refit after the first fit
  bool partition_filter = true;      // skip partitions that rarely win
  bool alpha_mode5 = true;           // try mode 5 for blocks with alpha
  bool alpha_mode7 = true;           // try mode 7 for blocks with alpha
};

// What the mode decision hands to the packer.
struct BC7BlockResult {
  uint32_t mode = 0;
  uint32_t partition = 0;            // 0 for one-subset modes
  uint8_t indices[16] = {};          // colour index per texel, row-major
  uint8_t alpha_indices[16] = {};    // modes 4 and 5 only
  RGBA8 low[3] = {};                 // stored precision, p-bit not included
  RGBA8 high[3] = {};
  uint32_t pbits[3][2] = {};         // of the low and the high endpoint per subset
  uint32_t rotation = 0;
  uint32_t index_selection = 0;
};

// The weights the fits and the partition estimator use: `channel_weights`,
// scaled for the luma/chroma space when `perceptual_error` is set.
void bc7_effective_weights(const BC7EncodeParams& params, uint32_t weights[4]);

// Encodes the 16 texels of `pixels` (row-major, R, G, B, A each) into all 16
// bytes of `block`. Returns false when every alpha is 255, true otherwise.
bool bc7_encode_block(uint8_t block[16], const uint8_t pixels[64], const BC7EncodeParams& params);

// Writes `result` as a BC7 block, first swapping each subset's endpoints
// (and complementing its indices) where its anchor index has the top bit set.
void bc7_pack_block(uint8_t block[16], const BC7BlockResult& result);

}  // namespace codecs
