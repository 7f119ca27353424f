// The row bodies of the Canny detector's gradient and suppression. The twin
// is the portable body and the oracle: every body writes the twin's records
// byte for byte.
#pragma once

#include "veltrix/workload/canny.h"

namespace veltrix::canny_bodies {

// gradient() over `rows` of an image at least 3 pixels wide.
using GradientRows = void (*)(const Image<unsigned char>* blurred, GradientPoint* points,
                              int threshold, RowRange rows);
// non_maximum_supression() over `rows` of an image at least 3 pixels wide and
// high. Writes only the direction-and-state words of a row's records, so rows
// in other threads may read its magnitudes meanwhile.
using SuppressionRows = void (*)(GradientPoint* points, int width, int low, int high,
                                 RowRange rows);

struct Bodies {
  GradientRows gradient;
  SuppressionRows suppression;
  const char* name;
};

// The bodies for this processor: AVX2 (the build's level) on x86, the twin
// elsewhere.
Bodies choose();

// Portable; any processor.
namespace twin {
void gradient(const Image<unsigned char>* blurred, GradientPoint* points, int threshold,
              RowRange rows);
void non_maximum_supression(GradientPoint* points, int width, int low, int high, RowRange rows);
// Columns [first, end) of row y alone: the vector bodies' last pixels of a row.
void gradient_columns(const Image<unsigned char>* blurred, GradientPoint* points, int threshold,
                      int y, int first, int end);
void suppression_columns(GradientPoint* points, int width, int low, int high, int y, int first,
                         int end);
}  // namespace twin

#if defined(__x86_64__)
// AVX2: the build's own level. Eight pixels a step, the quotient and its
// comparisons in the twin's single precision.
namespace avx2 {
void gradient(const Image<unsigned char>* blurred, GradientPoint* points, int threshold,
              RowRange rows);
void non_maximum_supression(GradientPoint* points, int width, int low, int high, RowRange rows);
}  // namespace avx2
#endif

}  // namespace veltrix::canny_bodies
