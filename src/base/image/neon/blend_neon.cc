#include "base/image/blend_bodies.h"

namespace base::neon {

// The Advanced SIMD intrinsics of this body are not written yet; every
// build runs its scalar reading, which gives the same bytes.
void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           RowRange rows, std::array<float, 4> colour) {
  twin::blend(image, mode, color_mode, rows, colour);
}

void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           std::array<float, 4> colour) {
  twin::blend(image, mode, color_mode, colour);
}

}  // namespace base::neon
