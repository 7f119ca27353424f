// Random numbers of one pixel sample: a stream fixed by the seed, the pixel
// and the sample number alone, so a render does not depend on which thread
// takes which pixel.
#pragma once

#include <cstdint>

namespace ccl {

class PathRng {
 public:
  PathRng(uint32_t seed, uint64_t pixel, uint32_t sample)
      : state_(mix((uint64_t{seed} << 32 | sample) ^ mix(pixel + 0x632BE59BD9B4E019ull))) {}

  // Uniform in [0, 1).
  float next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return static_cast<float>(mix(state_) >> 40) * 0x1p-24f;
  }

 private:
  // The finaliser of splitmix64.
  static uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  uint64_t state_;
};

}  // namespace ccl
