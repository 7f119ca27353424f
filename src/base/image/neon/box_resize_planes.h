// The de-interleaving load that the aarch64 area-average bodies share.
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace base::box_resize_planes {

// Four channel planes of 16 pixels; unused planes stay zero.
struct Planes {
  uint8x16_t p[4];
};

// 16 pixels from `in` de-interleaved into planes; unless `whole`, only the
// first `count` pixels are read one by one (near the end of the buffer).
template <int kChannels>
inline Planes load(const uint8_t* in, bool whole, int count) {
  Planes planes{};
  if (whole) {
    if constexpr (kChannels == 3) {
      const uint8x16x3_t v = vld3q_u8(in);
      planes.p[0] = v.val[0];
      planes.p[1] = v.val[1];
      planes.p[2] = v.val[2];
      planes.p[3] = vdupq_n_u8(0);
    } else {
      const uint8x16x4_t v = vld4q_u8(in);
      for (int c = 0; c < 4; ++c) planes.p[c] = v.val[c];
    }
    return planes;
  }
  uint8_t gathered[4][16] = {};
  for (int k = 0; k < count; ++k)
    for (int c = 0; c < kChannels; ++c) gathered[c][k] = in[k * kChannels + c];
  for (int c = 0; c < 4; ++c) planes.p[c] = vld1q_u8(gathered[c]);
  return planes;
}

// The lane masks: mask k has its first k + 1 bytes set to kOn. A
// function-local static: built once, thread-safely, on first use.
template <unsigned char kOn>
const unsigned char (&prefix_masks())[16][16] {
  static const struct Table {
    unsigned char masks[16][16] = {};
    Table() {
      for (int k = 0; k < 16; ++k)
        for (int i = 0; i <= k; ++i) masks[k][i] = kOn;
    }
  } table;
  return table.masks;
}

}  // namespace base::box_resize_planes
