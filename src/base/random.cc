#include "base/random.h"

#include <cstdint>
#include <cstring>
#include <random>

namespace base {
namespace {

// Created on first use and kept until exit; drawing is not locked.
std::mt19937& generator() {
  static std::random_device device("default");
  static std::mt19937 engine(device());
  return engine;
}

}  // namespace

void fill_random(void* out, size_t size) {
  std::mt19937& engine = generator();
  static std::uniform_int_distribution<uint32_t> distribution(0, 0xFFFFFFFFu);
  unsigned char* bytes = static_cast<unsigned char*>(out);
  for (size_t i = 0; i < size / 4; ++i) {
    uint32_t word = distribution(engine);
    std::memcpy(bytes + i * 4, &word, 4);
  }
}

}  // namespace base
