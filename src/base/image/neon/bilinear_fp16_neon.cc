#include "base/image/bilinear_bodies.h"

namespace base::neonfp16 {

// The half-precision intrinsics of this body are not written yet: every
// build runs its scalar twin, which gives the same bytes.
void bilinear_rows(const Image<unsigned char>& src, Image<unsigned char>& dst,
                   RowRange rows) {
  twin::bilinear_rows_fp16(src, dst, rows);
}

}  // namespace base::neonfp16
