/*
 * Builds the coefficient tables of the logarithm and power-of-two series once, during static
 * initialisation, so static initialisers in other files must not depend on them.
 */
#include "veltrix/hdr/fast_math.h"

namespace veltrix::hdr {
namespace {

std::array<float, 5> make_log2_series() {
  std::array<float, 5> table{};
  const double ln2 = std::log(2.0);
  table[0] = static_cast<float>(std::log(1.5) / ln2);
  for (int i = 1; i <= 4; ++i) {
    double sign = (i % 2 == 1) ? 1.0 : -1.0;
    table[i] = static_cast<float>(sign * std::pow(2.0 / 3.0, i) / (i * ln2));
  }
  return table;
}

std::array<float, 5> make_exp2_series() {
  std::array<float, 5> table{};
  const double ln2 = std::log(2.0);
  double factorial = 1.0;
  for (int i = 0; i <= 4; ++i) {
    // Keeps factorial equal to i!: at i = 3 it is 6, giving about 0.0555.
    if (i > 0) factorial *= i;
    table[i] = static_cast<float>(std::pow(ln2, i) / factorial);
  }
  return table;
}

}  // namespace

const std::array<float, 5> log2_series = make_log2_series();
const std::array<float, 5> exp2_series = make_exp2_series();

}  // namespace veltrix::hdr
