#include "base/image/fast_detect.h"

#include <algorithm>

#include "base/check_exception.h"
#include "base/image/fast_detect_bodies.h"

namespace base {

namespace generic {

int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output) {
  int count = 0;
  for (int x = first_column; x < end_column; ++x) {
    const int c = row[x];
    const int lo = c - threshold, hi = c + threshold;
    auto differs = [&](int v) { return v < lo || v > hi; };
    if ((differs(row[x - 3]) || differs(row[x + 3])) &&
        (differs(row[x - 3 * stride]) || differs(row[x + 3 * stride])))
      output[count++] = x;
  }
  return count;
}

}  // namespace generic

FastDetectBody fast_detect_body() {
#if defined(__aarch64__)
  return {neon::fast_detect_row, "neon"};
#elif defined(__x86_64__)
  return {avx2::fast_detect_row, "avx2"};
#else
  return {twin::fast_detect_row, "twin"};
#endif
}

void fast_detect_rows(std::vector<std::vector<int>>& rows, const Image<unsigned char>& image,
                      int threshold, int first_row, int last_row) {
  BASE_CHECK(image.channels() == 1);
  BASE_CHECK(threshold >= 0 && threshold <= 255);
  // The kernel writes through each row's storage, so every row it may reach
  // has to exist.
  BASE_CHECK(rows.size() >= static_cast<size_t>(image.height()));
  const int begin = std::max(first_row, 3);
  const int end = std::min(last_row, image.height() - 3);
  if (begin >= end) return;
  // The kernel's four-slot writes need room beyond the last candidate; at
  // most width - 6 candidates keep them inside the width. One scratch row,
  // so each row costs its candidates rather than a cleared row of ints.
  std::vector<int> scratch(static_cast<size_t>(std::max(image.width(), 0)));
  const FastDetectBody body = fast_detect_body();
  for (int y = begin; y < end; ++y) {
    const unsigned char* row = image.data() + static_cast<size_t>(y) * image.stride();
    const int count = body.fast_detect_row(row, image.stride(), threshold, 3,
                                            image.width() - 3, scratch.data());
    rows[y].assign(scratch.begin(), scratch.begin() + count);
  }
}

}  // namespace base
