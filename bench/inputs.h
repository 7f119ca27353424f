// Seeded inputs shared by the benchmarks and the instruction-count drivers
// (the reference driver links none of the engine, so nothing here does).
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace bench {

// `count` floats uniform in [-range, range] from `seed`.
inline std::vector<float> random_floats(size_t count, unsigned seed, float range = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-range, range);
  std::vector<float> v(count);
  for (float& x : v) x = value(rng);
  return v;
}

}  // namespace bench
