/*
 * Checks an in-memory IVF video stream byte by byte: a 32-byte file header, then a 12-byte header
 * and the payload for each frame. The buffer has a fixed capacity, and a write that would exceed
 * it must throw and leave size, frame count and bytes as they were. Further tests cover reset and
 * saving to disk.
 */
#include "base/video/ivf_memory_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/check_exception.h"

namespace {

using base::IVFMemoryFile;
using Bytes = std::vector<uint8_t>;

const base::IVFStreamInfo kEncoderStream{{'A', 'V', '0', '1'}, 1920, 1080, 15, 1};

// Copies the bytes written so far, so the result stays the same when the file changes later.
Bytes stream(const IVFMemoryFile& file) {
  return Bytes(file.data(), file.data() + file.size());
}

// Numbers are little-endian: 80 07 is 1920, 38 04 is 1080, and 20 00 is the header's own length of
// 32. The frame count at offset 24 starts at zero.
const Bytes kHeader = {'D', 'K', 'I', 'F', 0x00, 0x00, 0x20, 0x00, 'A',  'V',  '0',
                       '1', 0x80, 0x07, 0x38, 0x04, 0x0F, 0x00, 0x00, 0x00, 0x01, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(IVFMemoryFileTest, HeaderAndFrameBytes) {
  IVFMemoryFile file(kEncoderStream, 16777216);
  EXPECT_EQ(stream(file), kHeader);
  const Bytes frame(100, 0xAB);
  file.write_frame(frame.data(), 100, 0);
  // 32 + 12 + 100 bytes. The assertion guards the fixed offsets used below.
  ASSERT_EQ(file.size(), 144u);
  EXPECT_EQ(file.frame_count(), 1u);
  const Bytes bytes = stream(file);
  EXPECT_EQ(bytes[24], 1);
  EXPECT_EQ(Bytes(bytes.begin() + 32, bytes.begin() + 44),
            (Bytes{0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(bytes.begin() + 44, bytes.end()), frame);
  // Eight different bytes in the timestamp make a wrong byte order or a cut to 32 bits visible.
  file.write_frame(frame.data(), 2, 0x0102030405060708);
  EXPECT_EQ(Bytes(file.data() + 144, file.data() + 156),
            (Bytes{2, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(file.data()[24], 2);
}

TEST(IVFMemoryFileTest, AFrameThatDoesNotFitChangesNothing) {
  const Bytes frame(64, 7);
  // Exactly full: 32 + 12 + 64.
  IVFMemoryFile file(kEncoderStream, 108);
  file.write_frame(frame.data(), 64, 5);
  EXPECT_EQ(file.size(), 108u);

  IVFMemoryFile tight(kEncoderStream, 107);
  // 64 misses the capacity by one byte. For 0xFFFFFFFF a 32-bit sum of 32 + 12 + size would wrap
  // to 43 and seem to fit; the payload holds only 64 bytes, so the check must come before any
  // copying.
  for (uint32_t size : {64u, 0xFFFFFFFFu}) {
    try {
      tight.write_frame(frame.data(), size, 5);
      ADD_FAILURE() << "no exception";
    } catch (const base::CheckException& error) {
      // Matches the source text of the checked condition, so renaming those members means changing
      // this string too.
      EXPECT_NE(std::string(error.what()).find("offset_ + size <= capacity_"), std::string::npos);
    }
  }
  // Only the header remains: no dangling frame header, count unchanged.
  EXPECT_EQ(stream(tight), kHeader);
  // Not even the frame header fits.
  IVFMemoryFile header_only(kEncoderStream, 40);
  // Even an empty frame needs 32 + 12 = 44 bytes.
  EXPECT_THROW(header_only.write_frame(frame.data(), 0, 0), base::CheckException);
  EXPECT_EQ(stream(header_only), kHeader);
  EXPECT_THROW(header_only.write(frame.data(), 9), base::CheckException);
  // With a 64-bit size_t, 32 + ~0 would wrap to 31 if added without care; 8 bytes are really left.
  EXPECT_THROW(header_only.write(frame.data(), ~size_t{0}), base::CheckException);
  header_only.write(frame.data(), 8);
  EXPECT_EQ(header_only.size(), 40u);
}

TEST(IVFMemoryFileTest, CapacityBelowTheHeaderFailsItsCheck) {
  // Checked before the buffer is taken (the leak checker of the sanitizer
  // build sees any block left behind).
  try {
    IVFMemoryFile file(kEncoderStream, 31);
    ADD_FAILURE() << "no exception";
  } catch (const base::CheckException& error) {
    EXPECT_NE(std::string(error.what()).find("sizeof(header_) <= capacity_"), std::string::npos);
  }
  // Exactly the header's size is the smallest capacity accepted.
  IVFMemoryFile file(kEncoderStream, 32);
  EXPECT_EQ(stream(file), kHeader);
}

TEST(IVFMemoryFileTest, ResetZeroesTheBufferAndKeepsTheHeader) {
  IVFMemoryFile file(kEncoderStream, 256);
  const Bytes frame(50, 0xEE);
  file.write_frame(frame.data(), 50, 1);
  file.write_frame(frame.data(), 50, 2);
  file.reset();
  EXPECT_EQ(file.frame_count(), 0u);
  EXPECT_EQ(stream(file), kHeader);
  // Looks beyond size() up to the full capacity, where the old frames were.
  for (size_t i = 32; i < 256; ++i) ASSERT_EQ(file.data()[i], 0) << i;
}

TEST(IVFMemoryFileTest, SaveWritesTheStreamAndReportsFailuresWithThePath) {
  IVFMemoryFile file(kEncoderStream, 4096);
  const Bytes frame(10, 3);
  file.write_frame(frame.data(), 10, 0);
  const std::string path = testing::TempDir() + "ivf_memory_file_test.ivf";
  file.save(path);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const Bytes saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, stream(file));
  std::remove(path.c_str());

  // The directory does not exist, so the file cannot be opened, and the message has to name the
  // path.
  const std::string missing = testing::TempDir() + "no-such-dir/out.ivf";
  try {
    file.save(missing);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
  }
  // A full device fails the write or the close.
  EXPECT_THROW(file.save("/dev/full"), std::runtime_error);
}

}  // namespace
