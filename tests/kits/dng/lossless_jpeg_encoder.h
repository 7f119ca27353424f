// Test-only lossless JPEG encoder (SOF3: Huffman-coded prediction, one
// interleaved scan) with fixed Huffman tables, any predictor, point
// transform and restart interval of whole lines, to make DNG strips and
// tiles whose decoded samples are known.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace ljpeg_test {

struct Options {
  int precision = 16;
  int predictor = 1;
  int point_transform = 0;
  int components = 1;
  // Lines per restart interval; 0 for none.
  int restart_lines = 0;
};

// Code lengths of difference categories 0 to 16 in the two tables; component
// c uses table c % 2, so a decoder that mixes them up fails.
inline constexpr int kCodeLengths[2][17] = {
    {2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
    {4, 3, 3, 3, 3, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
};

class BitWriter {
 public:
  explicit BitWriter(std::string* out) : out_(out) {}
  void put(uint32_t bits, int count) {
    for (int b = count - 1; b >= 0; --b) {
      acc_ = (acc_ << 1) | ((bits >> b) & 1u);
      if (++filled_ == 8) emit();
    }
  }
  // Pads the last byte with ones, as a restart marker or the end needs.
  void flush() {
    while (filled_ != 0) put(1, 1);
  }

 private:
  void emit() {
    out_->push_back(static_cast<char>(acc_));
    if (acc_ == 0xFF) out_->push_back('\0');  // stuffing
    acc_ = 0;
    filled_ = 0;
  }
  std::string* out_;
  uint32_t acc_ = 0;
  int filled_ = 0;
};

inline void put16(std::string* out, int value) {
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value & 0xFF));
}

// `lines` lines of `width` columns of `options.components` samples each,
// the components of a column together, as one lossless JPEG stream: SOI,
// DHT, [DRI], SOF3, SOS, the coded lines, EOI.
inline std::string encode(const std::vector<uint16_t>& samples, int width, int lines,
                          const Options& options) {
  const int nf = options.components;
  if (samples.size() != size_t(width) * lines * nf) std::abort();
  std::string out("\xFF\xD8", 2);

  // Canonical codes: by length, then by category.
  uint32_t codes[2][17] = {};
  out += "\xFF\xC4";
  put16(&out, 2 + 2 * (1 + 16 + 17));
  for (int t = 0; t < 2; ++t) {
    out.push_back(static_cast<char>(t));
    std::string values;
    uint32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
      int count = 0;
      for (int category = 0; category <= 16; ++category) {
        if (kCodeLengths[t][category] != length) continue;
        codes[t][category] = code++;
        values.push_back(static_cast<char>(category));
        ++count;
      }
      out.push_back(static_cast<char>(count));
      code <<= 1;
    }
    out += values;
  }
  if (options.restart_lines > 0) {
    out += "\xFF\xDD";
    put16(&out, 4);
    put16(&out, options.restart_lines * width);
  }
  out += "\xFF\xC3";
  put16(&out, 8 + 3 * nf);
  out.push_back(static_cast<char>(options.precision));
  put16(&out, lines);
  put16(&out, width);
  out.push_back(static_cast<char>(nf));
  for (int c = 0; c < nf; ++c) out += {static_cast<char>(c + 1), 0x11, 0};
  out += "\xFF\xDA";
  put16(&out, 6 + 2 * nf);
  out.push_back(static_cast<char>(nf));
  for (int c = 0; c < nf; ++c) out += {static_cast<char>(c + 1), static_cast<char>((c % 2) << 4)};
  out += {static_cast<char>(options.predictor), 0, static_cast<char>(options.point_transform)};

  const int pt = options.point_transform;
  const size_t row = size_t(width) * nf;
  auto value = [&](int y, size_t i) { return int32_t(samples[y * row + i] >> pt); };
  BitWriter bits(&out);
  bool first_line = true;
  for (int y = 0; y < lines; ++y) {
    if (options.restart_lines > 0 && y > 0 && y % options.restart_lines == 0) {
      bits.flush();
      out.push_back('\xFF');
      out.push_back(static_cast<char>(0xD0 + (y / options.restart_lines - 1) % 8));
      first_line = true;
    }
    for (size_t i = 0; i < row; ++i) {
      const size_t c = i % nf;
      int32_t prediction;
      if (i < size_t(nf)) {
        prediction = first_line ? 1 << (options.precision - pt - 1) : value(y - 1, i);
      } else if (first_line) {
        prediction = value(y, i - nf);
      } else {
        const int32_t ra = value(y, i - nf), rb = value(y - 1, i), rc = value(y - 1, i - nf);
        const int32_t by_predictor[8] = {0, ra, rb, rc, ra + rb - rc, ra + ((rb - rc) >> 1),
                                         rb + ((ra - rc) >> 1), (ra + rb) >> 1};
        prediction = by_predictor[options.predictor];
      }
      // The difference modulo 2^16, taken in -32768..32767.
      int32_t difference = (value(y, i) - prediction) & 0xFFFF;
      if (difference >= 32768) difference -= 65536;
      const int table = static_cast<int>(c % 2);
      if (difference == -32768) {
        bits.put(codes[table][16], kCodeLengths[table][16]);
        continue;
      }
      int category = 0;
      while ((std::abs(difference) >> category) != 0) ++category;
      bits.put(codes[table][category], kCodeLengths[table][category]);
      if (category > 0)
        bits.put(static_cast<uint32_t>(difference >= 0 ? difference
                                                       : difference + (1 << category) - 1),
                 category);
    }
    first_line = false;
  }
  bits.flush();
  out += "\xFF\xD9";
  return out;
}

// The strips or tiles of an image of `rows` rows of `row_samples` samples,
// each chunk `chunk_row_samples` wide and `chunk_rows` high, one stream per
// chunk with `chunk_row_samples / components` columns. Strips stop at the
// image's last row; tiles are whole, padded beyond the image.
inline std::vector<std::string> encode_chunks(const std::vector<uint16_t>& image,
                                              int row_samples, int rows,
                                              int chunk_row_samples, int chunk_rows,
                                              bool tiled, const Options& options) {
  std::vector<std::string> chunks;
  const uint16_t mask = static_cast<uint16_t>(((1u << options.precision) - 1) &
                                              ~((1u << options.point_transform) - 1));
  for (int y0 = 0; y0 < rows; y0 += chunk_rows) {
    for (int x0 = 0; x0 < row_samples; x0 += chunk_row_samples) {
      const int height = tiled ? chunk_rows : std::min(chunk_rows, rows - y0);
      std::vector<uint16_t> chunk;
      for (int r = 0; r < height; ++r)
        for (int k = 0; k < chunk_row_samples; ++k) {
          const int y = y0 + r, x = x0 + k;
          chunk.push_back(y < rows && x < row_samples ? image[size_t(y) * row_samples + x]
                                                      : static_cast<uint16_t>((r * 977 + k * 131) & mask));
        }
      chunks.push_back(encode(chunk, chunk_row_samples / options.components, height, options));
    }
  }
  return chunks;
}

}  // namespace ljpeg_test
