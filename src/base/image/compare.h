// Whether two 8-bit images agree within a tolerance.
#pragma once

#include "base/image/image.h"

namespace base {

// True when at least floor(fraction * width * height * channels) samples of
// `a` and `b` differ by at most `tolerance` (none for a negative
// tolerance; padding ignored). Images of different size or channel count
// give false with an INFO log line; formats are not compared. Never throws.
bool compare(const Image<unsigned char>& a, const Image<unsigned char>& b, int tolerance,
             float fraction);

// compare(a, b, 0, 1.0f): true exactly when every sample is equal.
bool compare(const Image<unsigned char>& a, const Image<unsigned char>& b);

}  // namespace base
