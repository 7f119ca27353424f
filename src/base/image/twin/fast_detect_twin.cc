#include <algorithm>

#include "base/image/fast_detect.h"
#include "base/image/fast_detect_bodies.h"

namespace base::twin {

int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output) {
  int count = 0;
  int x = first_column;
  for (; x + 15 < end_column; x += 16) {
    // Lane masks of the horizontal test, then of both tests; saturating
    // bounds as in the vector body.
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i) {
      const int c = row[x + i];
      const int lo = std::max(c - threshold, 0), hi = std::min(c + threshold, 255);
      const int l = row[x + i - 3], r = row[x + i + 3];
      if (std::min(l, r) < lo || std::max(l, r) > hi) mask |= 1u << i;
    }
    if (mask == 0) continue;
    for (int i = 0; i < 16; ++i) {
      if (!(mask & (1u << i))) continue;
      const int c = row[x + i];
      const int lo = std::max(c - threshold, 0), hi = std::min(c + threshold, 255);
      const int u = row[x + i - 3 * stride], d = row[x + i + 3 * stride];
      if (!(std::min(u, d) < lo || std::max(u, d) > hi)) mask &= ~(1u << i);
    }
    if (mask == 0) continue;
    for (int n = 0; n < 4; ++n)
      count += fast_detect_tables::emit_nibble((mask >> (4 * n)) & 0xF, x + 4 * n, output + count);
  }
  return count + generic::fast_detect_row(row, stride, threshold, x, end_column, output + count);
}

}  // namespace base::twin
