/*
 * Turns a real factor into an integer multiplier and shift, and separately checks that lists of
 * such pairs fit a product's column count.
 */
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "veltrix/ml/check_exception.h"

namespace ml::cpu {

void quantize_multiplier(float real_multiplier, int32_t* quantized_multiplier, int32_t* shift) {
  ML_CHECK(real_multiplier > 0.f);
  ML_CHECK(real_multiplier < 1.f);
  int64_t s = 0;
  // Doubling is exact, so the loop ends in [0.5, 1) whatever M was.
  while (real_multiplier < 0.5f) {
    // For 0.375 one doubling gives 0.75 and s = 1, so q becomes 0.75 * 2^31 = 1610612736.
    real_multiplier = real_multiplier + real_multiplier;
    ++s;
  }
  // Scaling by a power of two is exact in float, and 64 bits leave room to compare q with 2^31.
  int64_t q = std::llround(real_multiplier * 2147483648.0f);
  ML_CHECK(q <= (1ll << 31));
  if (q == (1ll << 31)) {
    q = 1ll << 30;
    --s;
  }
  ML_CHECK(s >= 0);
  ML_CHECK(q <= std::numeric_limits<std::int32_t>::max());
  *quantized_multiplier = static_cast<int32_t>(q);
  *shift = static_cast<int32_t>(s);
}

void check_multiplier_lists(const std::vector<int32_t>& quantized_multiplier,
                            const std::vector<int32_t>& right_shift, int32_t columns,
                            const char* file, int line) {
  // A list size, named as the checks' texts name it.
  const size_t N = static_cast<size_t>(std::max<int32_t>(columns, 0));
  // With no columns, an empty list passes as well as a single multiplier.
  ML_CHECK_AT((quantized_multiplier.size() == 1) || (quantized_multiplier.size() == N), file, line);
  ML_CHECK_AT(quantized_multiplier.size() == right_shift.size(), file, line);
}

}  // namespace ml::cpu
