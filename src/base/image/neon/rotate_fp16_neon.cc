#include "base/image/rotate_bodies.h"

namespace base::neonfp16 {

// The half-precision intrinsics of this kernel are not written yet: every
// build runs its scalar twin, which gives the same bytes.
void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta) {
  twin::rotate_rows_fp16(src, dst, rows, cos_theta, sin_theta);
}

}  // namespace base::neonfp16
