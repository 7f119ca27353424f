#include "kits/daisy/daisy_filter.h"

namespace daisy::filter {

namespace twin {
void symmetric_row(const float* f, int half, int width, float* out, const float* const* rows) {
  const int taps = 2 * half + 1;
  for (int x = 0; x < width; ++x) {
    float sum = f[half] * rows[half][x];
    for (int k = 0; k < half; ++k) sum += f[k] * (rows[k][x] + rows[taps - 1 - k][x]);
    out[x] = sum;
  }
}
}  // namespace twin

Body choose() {
#if defined(__aarch64__)
  return {neon::symmetric_row, "neon"};
#elif defined(__x86_64__)
  // A kit includes nothing of the base library, so it asks the compiler's
  // own processor query.
  if (__builtin_cpu_supports("avx512f")) return {avx512::symmetric_row, "avx512"};
  return {avx2::symmetric_row, "avx2"};
#else
  return {twin::symmetric_row, "twin"};
#endif
}

}  // namespace daisy::filter
