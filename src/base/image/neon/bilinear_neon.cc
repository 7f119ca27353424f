/*
 * Resizes rows of 8-bit images bilinearly with NEON. The entry point sends image pairs the vector
 * code does not take to the generic body, exact halvings to a pairwise byte average, and the rest
 * to a float kernel that makes four output pixels at a time from a column table built once per
 * call. The choice depends on the two images and not on the row range, so bands of one image
 * computed in separate calls take the same path.
 */
#include "base/image/bilinear_bodies.h"

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace base::neon {

namespace {

// rh(rh(a, b), rh(c, d)) in steps of 16 output bytes from 32 bytes of each
// source row; strides allow whole steps up to the padding.
void exact_half(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows) {
  const int channels = src.channels();
  // Rounds up to whole 16-byte steps: 5 pixels of 4 channels are 20 bytes, hence 2 steps that
  // write 32 bytes and read 64 from each source row.
  const int steps = std::max((dst.width() * channels + 15) / 16, 1);
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const uint8_t* r0 = src.data() + static_cast<size_t>(2 * y) * src.stride();
    const uint8_t* r1 = r0 + src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int s = 0; s < steps; ++s) {
      uint8x16_t a, b, c, d;
      if (channels == 1) {
        const uint8x16x2_t top = vld2q_u8(r0 + 32 * s);
        const uint8x16x2_t bottom = vld2q_u8(r1 + 32 * s);
        a = top.val[0], b = top.val[1], c = bottom.val[0], d = bottom.val[1];
      } else {
        // Pixels as words: even and odd pixels apart.
        const uint32x4x2_t top = vld2q_u32(reinterpret_cast<const uint32_t*>(r0 + 32 * s));
        const uint32x4x2_t bottom = vld2q_u32(reinterpret_cast<const uint32_t*>(r1 + 32 * s));
        a = vreinterpretq_u8_u32(top.val[0]), b = vreinterpretq_u8_u32(top.val[1]);
        c = vreinterpretq_u8_u32(bottom.val[0]), d = vreinterpretq_u8_u32(bottom.val[1]);
      }
      // Each halving rounds up, and horizontal pairs go first. The order shows in the result: a=0,
      // b=2, c=1, d=1 gives 1 here, but pairing vertically would give 2.
      vst1q_u8(out + 16 * s, vrhaddq_u8(vrhaddq_u8(a, b), vrhaddq_u8(c, d)));
    }
  }
}

// Round to nearest even, saturated to 0..255, in the low bytes of each lane.
inline uint32x4_t to_bytes(float32x4_t v) { return vminq_u32(vcvtnq_u32_f32(v), vdupq_n_u32(255)); }

// fma(fy, bottom - top, top) of the four lanes, top and bottom each
// fma(fx, right - left, left); the samples come from 16-byte planes through
// the lane indices (index 16 reads as 0).
inline float32x4_t lanes(uint8x16_t row0, uint8x16_t row1, uint8x16_t left, uint8x16_t right,
                         float32x4_t fx, float32x4_t fy) {
  // Uses just the first four indices. An index of 16 yields 0, which does no harm where the
  // fraction is 0, since the left sample then passes unchanged.
  const auto widen = [](uint8x16_t plane, uint8x16_t index) {
    const uint8x16_t bytes = vqtbl1q_u8(plane, index);
    return vcvtq_f32_u32(vmovl_u16(vget_low_u16(vmovl_u8(vget_low_u8(bytes)))));
  };
  const float32x4_t tl = widen(row0, left), tr = widen(row0, right);
  const float32x4_t bl = widen(row1, left), br = widen(row1, right);
  // For example, left 10, right 20 and fx 0.25 give a top of 12.5; with a bottom of 30 and fy 0.5
  // the result is 21.25, stored as 21.
  const float32x4_t top = vfmaq_f32(tl, fx, vsubq_f32(tr, tl));
  const float32x4_t bottom = vfmaq_f32(bl, fx, vsubq_f32(br, bl));
  return vfmaq_f32(top, fy, vsubq_f32(bottom, top));
}

void lane_kernel(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows) {
  const int channels = src.channels();
  const int width = dst.width();
  const float xscale = static_cast<float>(src.width()) / static_cast<float>(width);
  const float yscale = static_cast<float>(src.height()) / static_cast<float>(dst.height());
  const std::vector<BilinearColumn> table = bilinear_columns(src.width(), width);
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const BilinearSample row = bilinear_sample(y, yscale, src.height());
    const uint8_t* r0 = src.data() + static_cast<size_t>(row.i0) * src.stride();
    const uint8_t* r1 = src.data() + static_cast<size_t>(row.i1) * src.stride();
    const float32x4_t fy = vdupq_n_f32(row.fraction);
    uint8_t* out_row = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int h = 0; h < width; h += 4) {
      // One table entry serves four output columns: a common start pixel, plus an offset and a
      // fraction for each lane.
      const BilinearColumn& group = table[static_cast<size_t>(h / 4)];
      const int count = std::min(4, width - h);
      uint8_t* out = out_row + static_cast<size_t>(h) * channels;
      // The vector path loads 16 consecutive pixels from group.start in both rows, so the table
      // has to mark any group that cannot be read that way.
      if (group.portable) {
        for (int k = 0; k < count; ++k)
          generic::bilinear_pixel(src, row, bilinear_sample(h + k, xscale, src.width()),
                                  out + k * channels);
        continue;
      }
      uint8_t index[16] = {};
      for (int k = 0; k < 4; ++k) index[k] = group.offset[k];
      const uint8x16_t left = vld1q_u8(index);
      const uint8x16_t right = vaddq_u8(left, vdupq_n_u8(1));
      const float32x4_t fx = vld1q_f32(group.fraction);
      const size_t start = static_cast<size_t>(group.start) * channels;
      uint32x4_t pixels;
      if (channels == 1) {
        pixels = to_bytes(lanes(vld1q_u8(r0 + start), vld1q_u8(r1 + start), left, right, fx, fy));
      } else {
        const uint8x16x4_t top = vld4q_u8(r0 + start);
        const uint8x16x4_t bottom = vld4q_u8(r1 + start);
        pixels = vdupq_n_u32(0);
        // Going from channel 3 down leaves channel 0 in the lowest byte: values 1, 2, 3, 4 become
        // 0x04030201, stored as 1, 2, 3, 4. The cap at 255 in to_bytes keeps a channel from
        // spilling into its neighbour.
        for (int c = 3; c >= 0; --c) {
          const uint32x4_t v = to_bytes(lanes(top.val[c], bottom.val[c], left, right, fx, fy));
          pixels = vorrq_u32(vshlq_n_u32(pixels, 8), v);
        }
      }
      uint8_t bytes[16];
      if (channels == 1) {
        const uint8x8_t narrow = vmovn_u16(vcombine_u16(vmovn_u32(pixels), vdup_n_u16(0)));
        vst1_u8(bytes, narrow);
      } else {
        vst1q_u8(bytes, vreinterpretq_u8_u32(pixels));
      }
      // All four lanes are computed, but only `count` pixels are copied: at width 10 the group at
      // h = 8 writes 2, and nothing past the row's last pixel is touched.
      std::memcpy(out, bytes, static_cast<size_t>(count) * channels);
    }
  }
}

}  // namespace

void bilinear_rows(const Image<unsigned char>& src, Image<unsigned char>& dst,
                   RowRange rows) {
  if (rows.count <= 0 || dst.width() <= 0 || src.height() <= 0) return;
  // Has to come first: both fast paths treat any channel count other than 1 as four.
  if (bilinear_fast_declines(src, dst)) {
    generic::bilinear_rows(src, dst, rows);
    return;
  }
  // The two paths round differently, so sending exact halvings to lane_kernel could change output
  // bytes.
  if (bilinear_exact_half(src, dst))
    exact_half(src, dst, rows);
  else
    lane_kernel(src, dst, rows);
}

}  // namespace base::neon
