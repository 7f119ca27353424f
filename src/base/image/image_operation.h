// The frame every 8-bit image operation shares: row ranges and rectangles,
// the rule for new output images, and the row-parallel loop.
//
// Each family's header (<family>_bodies.h) declares its bodies by
// instruction set: base::twin, the portable body and oracle, computing
// exactly what the family's Advanced SIMD body computes; then base::neon,
// base::neonfp16, base::neondot and base::sve (aarch64 builds only) and
// base::avx2 (x86_64 builds only), with one chooser per family. x86 bodies
// give the twin's bytes, so every build other than an Arm one with optional
// extensions gives the bytes of an Arm processor without them. base::generic
// holds the plain portable bodies that the *_generic and plain entries take.
#pragma once

#include <cstdint>
#include <functional>

#include "base/image/image.h"
#include "base/image/image_format.h"

namespace base {

// Output rows [first, first + count) of an existing image.
struct RowRange {
  int32_t first = 0;
  int32_t count = 0;
};

// A rectangle in pixels from the top-left corner.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// A new, uninitialised width x height image in `format` with the source's
// row alignment (1 when the source was cleared and holds alignment 0).
Image<unsigned char> make_output_image(const Image<unsigned char>& src, int width,
                                       int height, ImageFormat format);

// Fails a check unless `rows` lies inside the image's rows (an empty range
// at any row from 0 to the height included is inside).
void check_row_range(const Image<unsigned char>& image, RowRange rows);

// Runs `body` over rows 0..height in chunks of at least `grain` rows on the
// current task arena's workers, which take the caller's floating-point
// settings. The caller's floating-point control register holds its old
// value afterwards, also when a chunk throws (the exception propagates).
void parallel_rows(int height, int grain, const std::function<void(RowRange)>& body);

// Runs `body` over the rectangles of a width x height area, halved (columns
// first) until none is wider or higher than `grain`, on the current task
// arena's workers with the caller's floating-point settings; the control
// register is restored as by parallel_rows. Nothing runs for an empty area.
void parallel_tiles(int width, int height, int grain, const std::function<void(const Rect&)>& body);

}  // namespace base
