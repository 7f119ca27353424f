// The x86 bodies of the Canny detector's gradient and suppression rows.
#pragma once

#include "veltrix/workload/canny.h"

namespace veltrix {

// The scalar gradient of columns [first, end) of row y, and the scalar
// suppression of those columns: the bodies' last pixels of a row.
void gradient_columns(const Image<unsigned char>* blurred, GradientPoint* points, int threshold,
                      int y, int first, int end);
void suppression_columns(GradientPoint* points, int width, int low, int high, int y, int first,
                         int end);

namespace avx2 {

// gradient() over `rows`, eight pixels per step: the same records (the
// quotient and its comparisons in the same single precision), the last
// pixels of a row one by one. Only when base::has_avx2.
void gradient(const Image<unsigned char>* blurred, GradientPoint* points, int threshold,
              RowRange rows);

// non_maximum_supression() over `rows`, eight pixels per step: the same
// states. Writes only the direction-and-state words of a row's records, so
// rows in other threads may read its magnitudes meanwhile. Only when
// base::has_avx2.
void non_maximum_supression(GradientPoint* points, int width, int low, int high, RowRange rows);

}  // namespace avx2
}  // namespace veltrix
