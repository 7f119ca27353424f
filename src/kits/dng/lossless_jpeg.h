// A decoder of lossless JPEG streams (Huffman-coded predictive coding, the
// SOF3 process), which DNG calls compression 7: predictors 1 to 7, a point
// transform, restart intervals of whole lines, 1 to 4 components of 2 to 16
// bits in one interleaved scan. Every read stays inside the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tinydng {

// Why a stream cannot be decoded. unsupported() is true for a JPEG of
// another kind (baseline, progressive, arithmetic-coded, hierarchical,
// subsampled, several scans, a restart interval that is not whole lines, a
// line count left to a DNL marker), false for a truncated or corrupt stream.
class LosslessJpegError : public std::runtime_error {
 public:
  LosslessJpegError(const std::string& message, bool unsupported)
      : std::runtime_error(message), unsupported_(unsupported) {}
  bool unsupported() const { return unsupported_; }

 private:
  bool unsupported_;
};

// The frame of a stream: `lines` lines of `width` samples of each component.
struct LosslessJpegFrame {
  int precision = 0;   // 2 to 16 bits
  uint32_t width = 0;  // 1 to 65535
  uint32_t lines = 0;  // 1 to 65535
  int components = 0;  // 1 to 4
};

class LosslessJpegDecoder {
 public:
  // Reads the stream's markers up to its first scan. The bytes must outlive
  // the decoder. Throws LosslessJpegError.
  LosslessJpegDecoder(const uint8_t* data, size_t size);

  const LosslessJpegFrame& frame() const { return frame_; }

  // Decodes the next line into `out`: width * components samples, the
  // components of a column next to each other, shifted left by the point
  // transform (and cut to 16 bits, which a corrupt stream may exceed).
  // Throws LosslessJpegError for corrupt or truncated data, or when every
  // line has been read.
  void read_line(uint16_t* out);

 private:
  struct HuffmanTable {
    bool defined = false;
    // Codes of up to kLookupBits bits, indexed by the next kLookupBits bits:
    // the code's length (0 for a longer code) and its value.
    std::vector<uint8_t> lookup_length;
    std::vector<uint8_t> lookup_value;
    // Canonical decoding of longer codes, per length 1..16.
    int32_t max_code[18] = {};
    int32_t value_offset[17] = {};
    uint8_t values[256] = {};
  };

  void read_headers();
  uint8_t next_marker();
  size_t segment_length();
  void read_huffman_tables(size_t end);
  void read_frame(size_t end);
  void read_scan(size_t end);
  void read_restart_marker();

  void fill_bits();
  uint32_t peek_bits(int count);
  void skip_bits(int count);
  int decode_category(const HuffmanTable& table);
  int32_t decode_difference(const HuffmanTable& table);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;

  LosslessJpegFrame frame_;
  int component_ids_[4] = {};
  HuffmanTable tables_[4];
  const HuffmanTable* component_tables_[4] = {};
  uint32_t restart_interval_ = 0;  // in MCUs, 0 for none
  int predictor_ = 0;
  int point_transform_ = 0;

  // Entropy-coded data: bits_ holds bit_count_ bits, the next one on top.
  uint64_t bits_ = 0;
  int bit_count_ = 0;
  bool at_marker_ = false;

  uint32_t lines_read_ = 0;
  uint32_t restart_lines_ = 0;  // lines per restart interval, 0 for none
  int next_restart_ = 0;
  bool first_line_ = true;  // of the scan or of a restart interval
  std::vector<uint16_t> line_;
  std::vector<uint16_t> previous_;
};

}  // namespace tinydng
