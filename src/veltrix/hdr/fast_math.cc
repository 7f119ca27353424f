#include "veltrix/hdr/fast_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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
    if (i > 0) factorial *= i;
    table[i] = static_cast<float>(std::pow(ln2, i) / factorial);
  }
  return table;
}

uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float float_of(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// 2^n for n in [-127, 127] through the exponent field of 1.0 (2^-127 is 0).
float power_of_two(int n) {
  return float_of(bits_of(1.0f) + (static_cast<uint32_t>(n) << 23));
}

}  // namespace

const std::array<float, 5> log2_series = make_log2_series();
const std::array<float, 5> exp2_series = make_exp2_series();

float fast_exp2(float t) {
  const float whole = std::trunc(t);
  const float f = t - whole;
  // fmax/fmin turn a NaN into a bound, so the conversion is always defined.
  const int n = static_cast<int>(std::fmin(std::fmax(whole, -126.0f), 127.0f));
  const float y = f * 0.6931472f;
  const float y2 = y * y;
  float q = std::fma(f, 0.11552453f, 0.5f);
  q = std::fma(y2, 0.041666668f, q);
  const float p = std::fma(q, y2, y + 1.0f);
  return p * power_of_two(n);
}

float fast_pow_add(float x, float e, float addend) {
  const uint32_t bits = bits_of(x);
  const uint32_t exponent = (bits >> 23) & 0xffu;
  if (exponent == 0) return addend;
  const float m = float_of((bits & 0x007fffffu) | bits_of(1.0f));
  const float u = static_cast<float>(static_cast<int>(exponent) - 127);
  const float t = m - 1.5f;
  const std::array<float, 5>& l = log2_series;
  float series = std::fma(t, l[4], l[3]);
  series = std::fma(t, series, l[2]);
  series = std::fma(t, series, l[1]);
  const float log2_x = std::fma(t, series, l[0] + u);
  // The upper bound first: a NaN product becomes 127.
  const float z = std::fmax(std::fmin(log2_x * e, 127.0f), -127.0f);
  const float n = std::round(z);
  const float r = z - n;
  const std::array<float, 5>& c = exp2_series;
  float q = std::fma(r, c[4], c[3]);
  q = std::fma(r, q, c[2]);
  q = std::fma(r, q, c[1]);
  q = std::fma(r, q, c[0]);
  return std::fma(q, power_of_two(static_cast<int>(n)), addend);
}

}  // namespace veltrix::hdr
