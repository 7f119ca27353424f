// Helpers of the compressor tests: inputs, external decoders and checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compression/data_compressor.h"

namespace compression_test {

using Bytes = std::vector<uint8_t>;

// One named input of the round-trip tables.
struct Input {
  const char* name;
  Bytes bytes;
};

// Empty, one byte, job and block edges (128 KiB and 512 KiB, and one byte
// past each), ~3 MiB mixed and 1 MiB random: built once.
const std::vector<Input>& round_trip_inputs();

// ~3 MiB of mixed content, built once.
const Bytes& mixed_3mib();

// Runs `command` through the shell with `input` on standard input and
// returns what it wrote to standard output; a nonzero exit status fails the
// current test and returns an empty buffer.
Bytes run_filter(const std::string& command, const Bytes& input);

// Exit status of `command` run through the shell with `input` on standard input.
int run_with_input(const std::string& command, const Bytes& input);

// Compresses `input` with a fresh compressor of `codec` for `threads` threads
// into a buffer of `capacity` bytes, trimmed to the written length.
Bytes compress(compression::CompressionCodec codec, compression::CompressionLevel level,
               const Bytes& input, size_t capacity, int threads = 8);

// Decompresses into a buffer of exactly `capacity` bytes, trimmed to the
// written length.
Bytes decompress(compression::CompressionCodec codec, const Bytes& compressed, size_t capacity);

// Expects `call` to fail a check (veltrix::CheckException); the check's log
// line is swallowed.
void expect_check_failure(const std::function<void()>& call);

// Expects `call` to throw std::runtime_error with exactly `message`.
void expect_runtime_error(const std::function<void()>& call, const std::string& message);

}  // namespace compression_test
