#include <cstdint>

#include "base/image/fast_detect_bodies.h"
#include "base/image/fast_detect_tables.h"

namespace base::twin {

namespace {

// Lane i of `out` is 1 where the pair (a[i], b[i]) leaves [c[i] - t, c[i] + t]
// with saturated bounds, as the vector body compares. Branch-free over a
// fixed 16 lanes so that compilers vectorise it.
inline bool pair_differs16(const unsigned char* c, const unsigned char* a,
                           const unsigned char* b, int t, uint8_t out[16]) {
  unsigned any = 0;
  for (int i = 0; i < 16; ++i) {
    const int lo = c[i] > t ? c[i] - t : 0;
    const int hi = c[i] + t < 255 ? c[i] + t : 255;
    const int low = a[i] < b[i] ? a[i] : b[i];
    const int high = a[i] < b[i] ? b[i] : a[i];
    out[i] = static_cast<uint8_t>((low < lo) | (high > hi));
    any |= out[i];
  }
  return any != 0;
}

}  // namespace

int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output) {
  int count = 0;
  int x = first_column;
  for (; x + 15 < end_column; x += 16) {
    const unsigned char* p = row + x;
    uint8_t horizontal[16], vertical[16];
    if (!pair_differs16(p, p - 3, p + 3, threshold, horizontal)) continue;
    pair_differs16(p, p - 3 * stride, p + 3 * stride, threshold, vertical);
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i) mask |= static_cast<unsigned>(horizontal[i] & vertical[i]) << i;
    if (mask == 0) continue;
    for (int n = 0; n < 4; ++n)
      count += fast_detect_tables::emit_nibble((mask >> (4 * n)) & 0xF, x + 4 * n, output + count);
  }
  return count + generic::fast_detect_row(row, stride, threshold, x, end_column, output + count);
}

}  // namespace base::twin
