// Deterministic inputs for tests and benchmarks: seeded random bytes and a
// mixed buffer that compresses like real files (text, runs, tables, noise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace test_support {

// `size` bytes from a seeded generator; incompressible.
inline std::vector<uint8_t> random_bytes(size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(rng() >> 56);
  return bytes;
}

// `size` bytes of segments of 1 to 64 KiB, each one of: words and lines of
// text, a run of one byte value, 16-byte records with counters, or noise.
inline std::vector<uint8_t> mixed_bytes(size_t size, uint64_t seed) {
  static const char* const kWords[] = {
      "the",     "compress", "buffer", "of",     "block",  "stream", "and",    "data",
      "header",  "record",   "to",     "value",  "length", "offset", "in",     "table",
      "archive", "member",   "a",      "system", "file",   "level",  "window", "thread"};
  constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> bytes;
  bytes.reserve(size + 65536 + 64);
  uint32_t counter = 0;
  while (bytes.size() < size) {
    const size_t end = bytes.size() + 1024 + rng() % 64512;
    switch (rng() % 4) {
      case 0:
        while (bytes.size() < end) {
          for (const char* c = kWords[rng() % kWordCount]; *c != '\0'; ++c) bytes.push_back(*c);
          bytes.push_back(rng() % 12 == 0 ? '\n' : ' ');
        }
        break;
      case 1:
        bytes.resize(end, static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0));
        break;
      case 2:
        while (bytes.size() < end) {
          const uint32_t fields[4] = {counter++, static_cast<uint32_t>(rng() % 100), 7,
                                      counter * 3};
          for (uint32_t field : fields) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(field >> (8 * i)));
          }
        }
        break;
      default:
        while (bytes.size() < end) bytes.push_back(static_cast<uint8_t>(rng() >> 56));
        break;
    }
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace test_support
