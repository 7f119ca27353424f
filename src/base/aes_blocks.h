// Counter and tweak arithmetic shared by the AES backends. Internal linkage:
// the including files are built with different instruction-set flags.
#pragma once

#include <cstdint>

namespace crypto {
namespace {

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline void store_be64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void store_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// Adds k to the big-endian 64-bit counter in bytes 8-15, modulo 2^64.
inline void advance_counter_by(uint8_t* counter, uint64_t k) {
  store_be64(counter + 8, load_be64(counter + 8) + k);
}

// Multiplies a tweak by alpha (IEEE 1619: byte 0 least significant).
inline void multiply_by_alpha(uint8_t* tweak) {
  uint64_t low = load_le64(tweak);
  uint64_t high = load_le64(tweak + 8);
  const uint64_t carry = high >> 63;
  high = (high << 1) | (low >> 63);
  low = (low << 1) ^ (0x87 & (0 - carry));
  store_le64(tweak, low);
  store_le64(tweak + 8, high);
}

// W adjacent counter blocks, each advanced by W.
template <int W>
void advance_counters(uint8_t* counters) {
  for (int j = 0; j < W; ++j) advance_counter_by(counters + 16 * j, W);
}

// W adjacent tweaks, each multiplied by alpha^W.
template <int W>
void advance_tweaks(uint8_t* tweaks) {
  for (int j = 0; j < W; ++j) {
    for (int step = 0; step < W; ++step) multiply_by_alpha(tweaks + 16 * j);
  }
}

}  // namespace
}  // namespace crypto
