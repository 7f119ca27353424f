// The kernels of rotation: the plain portable rule (generic), and the
// instruction-set family: the twins (the portable bodies and oracles),
// Advanced SIMD and half precision. All take an already shaped destination.
#pragma once

#include <cstdint>

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

// The plain portable rule, which the *_generic entries take.
namespace generic {
// Destination pixel (column j, row i) of the rule below, written to `pixel`
// unless its position truncates outside the source.
void rotate_pixel(const Image<unsigned char>& src, const Image<unsigned char>& dst, int i,
                  int j, float cos_theta, float sin_theta, uint8_t* pixel);
// Any channel count; fused position steps, weights rounded separately,
// truncation. Skips positions that truncate outside the source.
void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta);
}  // namespace generic

using RotateRows = void (*)(const Image<unsigned char>& src, Image<unsigned char>& dst,
                           RowRange rows, float cos_theta, float sin_theta);

// One instruction set's RGBA body and its name.
struct RotateBody {
  RotateRows rotate_rows;
  const char* name;
};

// The body for the running processor: half precision on aarch64 where the
// processor has it, else Advanced SIMD; the twin elsewhere.
RotateBody rotate_body();

// Any processor.
namespace twin {
// The scalar reading of neon::rotate_rows.
void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta);
// The twin of neonfp16::rotate_rows.
void rotate_rows_fp16(const Image<unsigned char>& src, Image<unsigned char>& dst,
                      RowRange rows, float cos_theta, float sin_theta);
}  // namespace twin

#if defined(__aarch64__)
// Any aarch64 processor.
namespace neon {
// RGBA: incremental positions, the column clamped to [0, width - 2] and the
// row to [0, height - 1] (positions beyond extrapolate), fused lerps,
// truncation saturated to 0..255. Writes every destination pixel.
void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta);
}  // namespace neon

// Only when has_armv8_fp16.
namespace neonfp16 {
// RGBA: tiles of 16 rows by 64 columns, four pixels per step from positions
// stepped by 4 cos and 4 sin from each tile row's start; coordinates
// truncated to unsigned and clamped to the last column and row; fractions
// and fused steps in binary16, truncation to 0..255. The last (width mod 4)
// columns of each row take the portable rule (skipping included).
void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta);
}  // namespace neonfp16
#endif

}  // namespace base
