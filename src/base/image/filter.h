// Colour filters: 5x5 colour matrices over RGBA images, in place.
#pragma once

#include <array>

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

// m0..m24 row-major. Rows 0..3 give output R, G, B, A from input R, G, B, A
// (columns 0..3) plus column 4 in units of full scale (255); row 4 is unused
// by filtering and always (0, 0, 0, 0, 1).
using FilterMatrix = std::array<float, 25>;

// R, G and B scaled by `amount`; alpha kept. 1 is exactly the identity.
FilterMatrix brightness_matrix(float amount);
// R, G and B scaled by `amount` about the middle level (0.5 - 0.5 amount
// added); 1 is exactly the identity, 0 gives 127.
FilterMatrix contrast_matrix(float amount);
// The W3C saturate matrix; 1 is exactly the identity, 0 grey.
FilterMatrix saturate_matrix(float amount);
// The W3C sepia matrix; 0 is exactly the identity, 1 full sepia.
FilterMatrix sepia_matrix(float amount);
// The W3C hueRotate matrix for `degrees`; 0 is exactly the identity, and
// every angle keeps grey pixels grey. The one source of this matrix for the
// processor and GPU filters.
FilterMatrix hue_rotate_matrix(float degrees);

// Every RGBA pixel through `matrix` on the portable body, on the calling
// thread; sums are clamped to 0..255 and truncated (not-a-number gives 255).
// Fails a check (base::CheckException) for any other format, image unchanged.
void filter(Image<unsigned char>& image, const FilterMatrix& matrix);

// filter() on the fast body, in row chunks on the task arena's workers; the
// caller's floating-point control register is restored afterwards. Bytes
// may differ from filter() by one in rare pixels; out-of-range sums clamp.
void filter_tbb(Image<unsigned char>& image, const FilterMatrix& matrix);

// filter() on the fast body, on the calling thread.
void filter_fast(Image<unsigned char>& image, const FilterMatrix& matrix);

// The fast body over `rows` of an RGBA image (the body checks the format;
// the range must lie inside the image).
void filter_rows(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows);

}  // namespace base
