// The x86 body of compare.
#pragma once

#include <cstdint>

#include "base/image/image.h"

namespace base::avx2 {

// How many samples of the first `row_bytes` of every row of `a` and `b`
// (same height) differ by at most `limit` (0..255). Only when has_avx2.
uint64_t count_within(const Image<unsigned char>& a, const Image<unsigned char>& b,
                      size_t row_bytes, int limit);

}  // namespace base::avx2
