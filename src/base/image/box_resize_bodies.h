// The bodies of area-average resizing and the box geometry they share: the
// portable body (generic) and the instruction-set family, the twins (the
// portable bodies and oracles), Advanced SIMD and dot product, all with the
// portable body's bytes.
#pragma once

#include <vector>

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

// Source boxes of every output column or row: [start, end), end > start
// unless the box lies wholly outside the source (then empty).
struct BoxSpans {
  std::vector<int> start;
  std::vector<int> end;
};

// The column spans (rows false) or row spans (rows true) of dst's boxes.
BoxSpans box_spans(const Image<unsigned char>& dst, const Image<unsigned char>& src,
                   bool stretch, bool rows);

// The plain portable body, exact sums; other channel counts take it.
namespace generic {
// Any channel count; exact sums.
void box_resize(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows,
                bool stretch);
}  // namespace generic

// Whether every output column of dst and every row of `rows` averages a
// 2 × 2 block: column x the source's 2x and 2x + 1, row y its 2y and 2y + 1.
bool halves(const BoxSpans& columns, const BoxSpans& row_spans, RowRange rows);

// One instruction set's three- and four-channel bodies and its name.
struct BoxResizeBodies {
  void (*box_resize)(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows,
                     bool stretch);
  void (*box_halve)(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows);
  const char* name;
};

// The bodies for the running processor: on aarch64 the dot-product resize
// where the processor has it, else Advanced SIMD (halving always Advanced
// SIMD); the twin elsewhere.
BoxResizeBodies box_resize_bodies();

// Any processor.
namespace twin {
void box_resize(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows,
                bool stretch);
// The twin of neondot::box_resize: exact sums, so the portable body.
void box_resize_dotprod(Image<unsigned char>& dst, const Image<unsigned char>& src,
                        RowRange rows, bool stretch);
void box_halve(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows);
}  // namespace twin

#if defined(__aarch64__)
// Any aarch64 processor.
namespace neon {
// Three or four channels: 16 pixels per step under a lane mask
// (mask k keeps lanes 0..k), 16-bit lane sums moved into 32-bit totals
// every 128 steps, so no sum can wrap and the bytes equal the portable
// body's for every box. Pixels whose whole-vector load would pass the end
// of the source buffer are gathered one by one.
void box_resize(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows,
                bool stretch);

// The lane masks: mask k has its first k + 1 bytes set to 255. Built once
// per process.
const unsigned char (&box_resize_masks())[16][16];

// The rows `rows` of dst (three or four channels, as src) when every box is
// 2 × 2 (halves()): (a + b + c + d + 2) >> 2 per sample, the portable
// body's bytes, 8 output pixels per step; reads only the blocks' pixels.
void box_halve(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows);
}  // namespace neon

// Only when has_armv8_dotprod.
namespace neondot {
// Three or four channels: 16 pixels per step, each channel plane's dot
// product with a 0/1 lane mask added into 32-bit lanes, so every sum is
// exact and the bytes are the portable body's. Pixels whose whole-vector
// load would pass the end of the source buffer are gathered one by one.
void box_resize(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows,
                bool stretch);

// The lane masks: mask k has its first k + 1 bytes set to 1. Built once per
// process.
const unsigned char (&box_resize_masks())[16][16];
}  // namespace neondot
#endif

}  // namespace base
