// The bodies of bilinear resizing and what they share.
#pragma once

#include <cstdint>
#include <vector>

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

// One sample position: the two neighbours and the fraction between them.
struct BilinearSample {
  int i0 = 0;
  int i1 = 0;
  float fraction = 0.0f;
};

// fma(index + 0.5, scale, -0.5) clamped to [0, extent - 1].
BilinearSample bilinear_sample(int index, float scale, int extent);

// One group of four output columns of the lane kernel: a 16-column source
// window, each lane's offset in it and its fraction. `portable` marks a
// group with a right neighbour outside the window: its pixels take the
// portable rule instead of reading 0 there.
struct BilinearColumn {
  int32_t start = 0;
  uint8_t offset[4] = {};
  float fraction[4] = {};
  bool portable = false;
};

// The column table of an output `width` wide from a source `src_width`
// (at least 16) wide, one entry per four output columns.
std::vector<BilinearColumn> bilinear_columns(int src_width, int width);

// One group of eight output columns of the half-precision kernel: as
// BilinearColumn, lanes 4 to 7 placed from their own start position, each
// fraction rounded to binary16 (held exactly in a float).
struct BilinearColumnHalf {
  int32_t start = 0;
  uint8_t offset[8] = {};
  float fraction[8] = {};
  bool portable = false;
};

// The half-precision column table, one entry per eight output columns.
std::vector<BilinearColumnHalf> bilinear_columns_half(int src_width, int width);

// True when the fast bodies hand the call to the portable body: sources
// narrower than 16 columns or outputs narrower than half the source.
bool bilinear_fast_declines(const Image<unsigned char>& src, const Image<unsigned char>& dst);

// True for the exact-half shortcut: both sizes halved exactly, output
// stride a multiple of 16, source stride a multiple of 32.
bool bilinear_exact_half(const Image<unsigned char>& src, const Image<unsigned char>& dst);

// The plain portable rule, which other channel counts take.
namespace generic {
// One output pixel of the portable rule from the samples of its row and
// column.
void bilinear_pixel(const Image<unsigned char>& src, const BilinearSample& row,
                    const BilinearSample& column, uint8_t* out);
// Any channel count: single-precision fused steps, lroundf.
void bilinear_rows(const Image<unsigned char>& src, Image<unsigned char>& dst,
                   RowRange rows);
}  // namespace generic

using BilinearRows = void (*)(const Image<unsigned char>& src, Image<unsigned char>& dst,
                             RowRange rows);

// One instruction set's body of one or four channels and its name.
struct BilinearBody {
  BilinearRows bilinear_rows;
  const char* name;
};

// The body for the running processor: half precision on aarch64 where the
// processor has it, else Advanced SIMD; the twin elsewhere.
BilinearBody bilinear_body();

// Any processor.
namespace twin {
// The scalar reading of neon::bilinear_rows.
void bilinear_rows(const Image<unsigned char>& src, Image<unsigned char>& dst,
                   RowRange rows);
// The twin of neonfp16::bilinear_rows.
void bilinear_rows_fp16(const Image<unsigned char>& src, Image<unsigned char>& dst,
                        RowRange rows);
}  // namespace twin

#if defined(__aarch64__)
// Any aarch64 processor.
namespace neon {
// One or four channels: the exact-half shortcut or the four-lane kernel in
// single precision, round to nearest even.
void bilinear_rows(const Image<unsigned char>& src, Image<unsigned char>& dst,
                   RowRange rows);
}  // namespace neon

// Only when has_armv8_fp16.
namespace neonfp16 {
// One or four channels: the exact-half shortcut or the eight-lane kernel in
// half precision (every difference and fused step rounded to binary16),
// round to nearest even. Groups whose right neighbours leave the window take
// the portable rule, as in the Advanced SIMD kernel.
void bilinear_rows(const Image<unsigned char>& src, Image<unsigned char>& dst,
                   RowRange rows);
}  // namespace neonfp16
#endif

}  // namespace base
