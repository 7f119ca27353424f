/*
 * Runs the same checks over four codecs through the common compressor interface: names, refusal of
 * bad arguments, round trips and buffers that are too small. Round trips go through
 * expect_round_trips, which compares both our decompressor and a second decoder with the input, so
 * an error that our compressor and decompressor share cannot cancel itself out. The bzip2, zlib
 * and Zstandard round trips need the bzip2, gzip and zstd programs on the shell's path; LZ4 is
 * decoded in the process.
 */
#include "compression/data_compressor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compression_test_support.h"
#include "lz4_test_reader.h"
#include "support/sample_bytes.h"

namespace {

using compression::CompressionCodec;
using compression::CompressionLevel;
using compression_test::Bytes;

constexpr CompressionLevel kLevels[] = {compression::kCompressionLevelDefault,
                                        compression::kCompressionLevelLow,
                                        compression::kCompressionLevelHigh};
// The loops over codecs see only what is listed here, so a new codec has to be added by hand, and
// it needs a round-trip test of its own below.
constexpr CompressionCodec kCodecs[] = {
    compression::kCompressionCodecBzip2, compression::kCompressionCodecLZ4,
    compression::kCompressionCodecZlib, compression::kCompressionCodecZstandard};

// The zlib codec has the extension gz because it writes gzip members, as its round-trip test
// confirms.
TEST(DataCompressorTest, NamesAndExtensions) {
  EXPECT_STREQ(compression::compression_level_name(compression::kCompressionLevelDefault), "Default");
  EXPECT_STREQ(compression::compression_level_name(compression::kCompressionLevelLow), "Low");
  EXPECT_STREQ(compression::compression_level_name(compression::kCompressionLevelHigh), "High");
  struct Case {
    CompressionCodec codec;
    const char* name;
    const char* extension;
  } cases[] = {
      {compression::kCompressionCodecBzip2, "bzip2", "bz2"},
      {compression::kCompressionCodecLZ4, "LZ4", "lz4"},
      {compression::kCompressionCodecZlib, "zlib", "gz"},
      {compression::kCompressionCodecZstandard, "Zstandard", "zst"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(compression::compression_codec_name(c.codec), c.name);
    EXPECT_STREQ(compression::compression_codec_extension(c.codec), c.extension);
  }
}

TEST(DataCompressorTest, InvalidCodecsAreRefusedEverywhere) {
  // Zero is among the refused values, so a zero-initialised codec is an error and not a silent
  // default.
  for (int value : {0, 5, -1}) {
    SCOPED_TRACE(value);
    auto codec = static_cast<CompressionCodec>(value);
    const std::string message = "Invalid compression codec";
    // Each of the four functions is tried by itself, because a caller can reach any of them
    // without having passed through another.
    compression_test::expect_runtime_error([&] { compression::create_compressor(codec, 1); }, message);
    compression_test::expect_runtime_error([&] { compression::compression_codec_name(codec); }, message);
    compression_test::expect_runtime_error([&] { compression::compression_codec_extension(codec); },
                                           message);
    compression_test::expect_runtime_error([&] { compression::compress_bound(codec, 10); }, message);
  }
}

TEST(DataCompressorTest, InvalidLevelsAreRefusedBeforeAnythingIsWritten) {
  const Bytes input = test_support::mixed_bytes(4096, 5);
  for (int value : {3, -1}) {
    auto level = static_cast<CompressionLevel>(value);
    SCOPED_TRACE(value);
    compression_test::expect_runtime_error([&] { compression::compression_level_name(level); },
                                           "Invalid compression level");
    for (CompressionCodec codec : kCodecs) {
      SCOPED_TRACE(compression::compression_codec_name(codec));
      // The 0xa5 fill makes a stray write visible: the last comparison fails if any byte has
      // changed. A zero fill would hide zeros written by mistake.
      Bytes output(compression::compress_bound(codec, input.size()), 0xa5);
      size_t length = output.size();
      compression_test::expect_runtime_error(
          [&] {
            // Called directly and not through compression_test::compress, whose buffer and length
            // are local and would be gone once the exception leaves it.
            compression::create_compressor(codec, 8)->compress(input.data(), input.size(),
                                                               output.data(), &length, level);
          },
          "Invalid compression level");
      // The length is an in-out argument, so it must still hold the capacity after a refusal.
      EXPECT_EQ(length, output.size());
      EXPECT_EQ(output, Bytes(output.size(), 0xa5));
    }
  }
}

// A bad thread count fails a check, while a bad codec or level throws std::runtime_error. The
// refusal must come from create_compressor itself, since nothing is compressed here.
TEST(DataCompressorTest, ThreadCountBelowOneFailsACheck) {
  for (CompressionCodec codec : kCodecs) {
    compression_test::expect_check_failure([&] { compression::create_compressor(codec, 0); });
  }
}

// Every codec at every level over the size edges, compressed into a buffer
// of compress_bound bytes. Our decompressor restores the input into a buffer
// of exactly the input's size, and a decoder that is not ours agrees.
void expect_round_trips(CompressionCodec codec,
                        const std::function<Bytes(const Bytes& compressed)>& independent_decode) {
  // Three levels times eight inputs make 24 round trips for each codec.
  for (CompressionLevel level : kLevels) {
    for (const compression_test::Input& input : compression_test::round_trip_inputs()) {
      SCOPED_TRACE(std::string(compression::compression_level_name(level)) + " " + input.name);
      const Bytes compressed =
          compression_test::compress(codec, level, input.bytes,
                                     compression::compress_bound(codec, input.bytes.size()));
      // For the empty input the capacity is 0 and the vector's data pointer may be null;
      // decompression has to succeed even so.
      EXPECT_TRUE(compression_test::decompress(codec, compressed, input.bytes.size()) == input.bytes);
      EXPECT_TRUE(independent_decode(compressed) == input.bytes);
    }
  }
}

TEST(DataCompressorRoundTripTest, Bzip2) {
  expect_round_trips(compression::kCompressionCodecBzip2, [](const Bytes& compressed) {
    return compression_test::run_filter("bzip2 -dc", compressed);
  });
}

TEST(DataCompressorRoundTripTest, LZ4) {
  expect_round_trips(compression::kCompressionCodecLZ4, [](const Bytes& compressed) {
    // The LZ4 codec writes a block container of its own layout, which the lz4 command line tool
    // does not read, so the test reader stands in for an external program.
    return compression_test::read_lz4_container(compressed);
  });
}

TEST(DataCompressorRoundTripTest, ZlibWritesOneGzipMember) {
  expect_round_trips(compression::kCompressionCodecZlib, [](const Bytes& compressed) {
    // gzip exits with 2 for a mere warning, such as garbage after the member, so asking for 0
    // rules that out as well as damage.
    EXPECT_EQ(compression_test::run_with_input("gzip -t", compressed), 0);
    // A second member after the first would be decoded too by gzip -dc.
    return compression_test::run_filter("gzip -dc", compressed);
  });
}

TEST(DataCompressorRoundTripTest, Zstandard) {
  expect_round_trips(compression::kCompressionCodecZstandard, [](const Bytes& compressed) {
    // The q option keeps zstd's notices off standard error, which run_filter does not redirect.
    return compression_test::run_filter("zstd -dcq", compressed);
  });
}

// Incompressible input grows: a buffer the size of the input must be refused
// without a byte written past it (the sanitizer build watches the buffer's end).
TEST(DataCompressorTest, OutputLargerThanTheCapacityFailsACheck) {
  // Random bytes do not shrink, so the framing each codec adds pushes the output past the input's
  // size.
  const Bytes input = test_support::random_bytes(1048576, 6);
  for (CompressionCodec codec : kCodecs) {
    for (CompressionLevel level : kLevels) {
      SCOPED_TRACE(std::string(compression::compression_codec_name(codec)) + " " +
                   compression::compression_level_name(level));
      // The helper allocates exactly the capacity it passes on, so a write beyond it leaves the
      // allocation and the sanitizer can see it.
      compression_test::expect_check_failure(
          [&] { compression_test::compress(codec, level, input, input.size()); });
      const Bytes compressed = compression_test::compress(
          codec, level, input, compression::compress_bound(codec, input.size()));
      // Confirms the premise of the refusal above: had the output fitted into input.size() bytes,
      // failing the check would have been wrong.
      EXPECT_GT(compressed.size(), input.size());
      EXPECT_TRUE(compression_test::decompress(codec, compressed, input.size()) == input);
      // The tightest case, one byte below a size known to work. It relies on the compressor giving
      // the same length again for the same input and level.
      compression_test::expect_check_failure(
          [&] { compression_test::compress(codec, level, input, compressed.size() - 1); });
    }
  }
}

TEST(DataCompressorTest, DestinationTooSmallForDecompressionFailsACheck) {
  const Bytes& input = compression_test::mixed_3mib();
  for (CompressionCodec codec : kCodecs) {
    SCOPED_TRACE(compression::compression_codec_name(codec));
    const Bytes compressed = compression_test::compress(
        codec, compression::kCompressionLevelLow, input, compression::compress_bound(codec, input.size()));
    // The capacity is 3158072 for 3158073 bytes, so just the final byte lacks room; a check that
    // counted whole blocks alone would miss it.
    compression_test::expect_check_failure(
        [&] { compression_test::decompress(codec, compressed, input.size() - 1); });
  }
}

}  // namespace
