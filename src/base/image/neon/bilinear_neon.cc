#include "base/image/bilinear_bodies.h"

namespace base::neon {

// The Advanced SIMD intrinsics of this body are not written yet: every
// build runs its scalar twin, which gives the same bytes.
void bilinear_rows(const Image<unsigned char>& src, Image<unsigned char>& dst,
                   RowRange rows) {
  twin::bilinear_rows(src, dst, rows);
}

}  // namespace base::neon
