/*
 * Computes Taylor coefficients in double, narrows them to float and fills both base-2 tables
 * during static initialisation.
 */
#include "base/series.h"

#include <cmath>

namespace base {

void make_exp_series(unsigned base, float* out, unsigned degree) {
  double ln_base = std::log(static_cast<double>(base));
  double factorial = 1.0;
  out[0] = 1.0f;
  for (unsigned i = 1; i <= degree; ++i) {
    factorial *= i;
    out[i] = static_cast<float>(std::pow(ln_base, static_cast<double>(i)) / factorial);
  }
}

void make_log_series(unsigned base, float* out, unsigned degree) {
  constexpr double kLn1_5 = 0.4054651081081644;
  // base must be above 1: ln 1 is 0, and every coefficient is divided by it.
  double ln_base = std::log(static_cast<double>(base));
  out[0] = static_cast<float>(kLn1_5 / ln_base);
  for (unsigned i = 1; i <= degree; ++i) {
    // For base 2, i = 2 gives -(4/9) / (2 * 0.6931) = -0.3206.
    double sign = (i % 2 == 1) ? 1.0 : -1.0;
    double power = std::pow(2.0 / 3.0, static_cast<double>(i));
    out[i] = static_cast<float>(sign * power / (i * ln_base));
  }
}

// Degree 4 needs five entries; a higher degree needs larger arrays.
float log2_series[5];
float exp2_series[5];

namespace {

// Filled during static initialisation, so the tables are ready before main.
const bool log2_series_filled = [] {
  make_log_series(2, log2_series, 4);
  return true;
}();
const bool exp2_series_filled = [] {
  make_exp_series(2, exp2_series, 4);
  return true;
}();

}  // namespace

}  // namespace base
