// A reader of the LZ4 block container written for the tests from its layout
// alone, over LZ4_decompress_safe: an independent check of our writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace compression_test {

// Little-endian 64-bit field at `offset`.
uint64_t le64_at(const std::vector<uint8_t>& bytes, size_t offset);

// Decodes the container; every layout rule it breaks (data field not 0,
// blocks out of order, gaps, a length other than 8 + 32n + the compressed
// sizes, a block that decodes to another size) fails the current test.
std::vector<uint8_t> read_lz4_container(const std::vector<uint8_t>& container);

}  // namespace compression_test
