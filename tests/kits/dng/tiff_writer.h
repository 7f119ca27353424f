// Test-only writer of small TIFF/DNG files: IFD chains, SubIFDs, strips or
// tiles, either byte order, and any tag values (bad ones included).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tiff_test {

// The values are the type codes as they stand in the file. An entry's type is a plain number, so
// other codes can be written too; Writer::encode() then stores each value in 4 bytes, as it does
// for kLong.
enum Type : uint16_t {
  kByte = 1,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSRational = 10,
};

struct Entry {
  uint16_t tag;
  uint16_t type;
  // Integers; rationals as numerator, denominator pairs.
  std::vector<int64_t> values;
};

struct Ifd {
  std::vector<Entry> entries;
  // Sample data: one strip or tile per chunk, written as StripOffsets and
  // StripByteCounts (or TileOffsets and TileByteCounts when `tiled`).
  std::vector<std::string> chunks;
  bool tiled = false;
  // Byte counts written instead of the chunks' sizes, when not empty.
  std::vector<int64_t> byte_counts;
  std::vector<Ifd> sub_ifds;

  // Returns the same Ifd so that calls can be chained. Tags may be added in any order, because
  // Writer::emit() sorts them; duplicates are kept, in the order added.
  Ifd& add(uint16_t tag, uint16_t type, std::vector<int64_t> values) {
    entries.push_back({tag, type, std::move(values)});
    return *this;
  }
  // Numbers as rationals with the given denominator.
  Ifd& add_rationals(uint16_t tag, uint16_t type, const std::vector<double>& values,
                     int64_t denominator = 1000000) {
    std::vector<int64_t> pairs;
    for (double v : values) {
      // The cast cuts towards zero, so half a unit is added away from zero first to round to
      // nearest. With denominator 1, -1.6 becomes -2.1 and then -2; adding +0.5 would give -1.
      pairs.push_back(static_cast<int64_t>(v * static_cast<double>(denominator) +
                                           (v < 0 ? -0.5 : 0.5)));
      pairs.push_back(denominator);
    }
    return add(tag, type, pairs);
  }
};

// Packs samples of `bits` bits: 8 as bytes, 16 in the file's byte order,
// anything else MSB first; each row starts on a byte.
inline std::string pack_rows(const std::vector<uint16_t>& samples, int row_samples,
                             int bits, bool big_endian) {
  std::string out;
  // The size of `samples` must be a multiple of `row_samples`, since each pass reads a full row
  // without a bounds check, and `row_samples` must be positive for the loop to advance.
  for (size_t start = 0; start < samples.size(); start += static_cast<size_t>(row_samples)) {
    if (bits == 8) {
      for (int i = 0; i < row_samples; ++i) out.push_back(static_cast<char>(samples[start + i]));
    } else if (bits == 16) {
      for (int i = 0; i < row_samples; ++i) {
        const uint16_t v = samples[start + i];
        const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xff);
        if (big_endian) {
          out.push_back(hi);
          out.push_back(lo);
        } else {
          out.push_back(lo);
          out.push_back(hi);
        }
      }
    } else {
      // Bits are collected from the top of each sample and flushed as bytes fill up. At 12 bits,
      // 0xABC and 0xDEF become AB CD EF.
      uint32_t acc = 0;
      int filled = 0;
      for (int i = 0; i < row_samples; ++i) {
        for (int b = bits - 1; b >= 0; --b) {
          acc = (acc << 1) | ((samples[start + i] >> b) & 1u);
          if (++filled == 8) {
            out.push_back(static_cast<char>(acc));
            acc = 0;
            filled = 0;
          }
        }
      }
      // Fills the rest of the row's last byte with zero bits: a row of one 12-bit sample 0xABC
      // ends with 4 bits left over and gives AB C0.
      if (filled > 0) out.push_back(static_cast<char>(acc << (8 - filled)));
    }
  }
  return out;
}

class Writer {
 public:
  explicit Writer(bool big_endian) : big_endian_(big_endian) {}

  // The file: header, then the chain of IFDs (children before parents).
  std::string build(const std::vector<Ifd>& chain) {
    // Starting afresh lets one Writer build several files.
    out_.clear();
    out_ += big_endian_ ? "MM" : "II";
    put16(42);
    // Placeholder for the offset of the first IFD, which is known only once the chain is written.
    // An empty chain leaves it 0.
    put32(0);
    uint32_t next = 0;
    // Goes backwards because each IFD stores the offset of the one after it. The last is written
    // first with 0, the end of the chain, and the first one's offset is left in `next` for the
    // header.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) next = emit(*it, next);
    patch32(4, next);
    return out_;
  }

 private:
  void put16(uint32_t v) {
    if (big_endian_) {
      out_.push_back(static_cast<char>(v >> 8));
      out_.push_back(static_cast<char>(v));
    } else {
      out_.push_back(static_cast<char>(v));
      out_.push_back(static_cast<char>(v >> 8));
    }
  }
  void put32(uint32_t v) {
    if (big_endian_) {
      put16(v >> 16);
      put16(v & 0xffff);
    } else {
      put16(v & 0xffff);
      put16(v >> 16);
    }
  }
  void patch32(size_t at, uint32_t v) {
    // put32() can only append, so the text is cut at `at`, the four new bytes go on the end, and
    // what followed the old four is put back.
    std::string saved = out_.substr(0, at);
    std::string rest = out_.substr(at + 4);
    out_ = saved;
    put32(v);
    out_ += rest;
  }
  void align() {
    // TIFF wants offsets to be even. out_ holds the file from its first byte, so its size is the
    // next offset.
    if (out_.size() % 2) out_.push_back('\0');
  }

  // The values of an entry in the file's byte order.
  std::string encode(const Entry& e) {
    std::string saved;
    // Borrows out_ as an empty buffer so that put16() and put32() can be used here. The second
    // swap restores the file and leaves the encoded bytes in `saved`.
    std::swap(saved, out_);
    for (int64_t v : e.values) {
      switch (e.type) {
        case kByte:
          out_.push_back(static_cast<char>(v));
          break;
        case kShort:
          put16(static_cast<uint32_t>(v));
          break;
        default:
          // Takes both halves of a rational as separate words. Negative numbers keep their two's
          // complement bits, so -1 is written as FFFFFFFF.
          put32(static_cast<uint32_t>(v));
          break;
      }
    }
    std::swap(saved, out_);
    return saved;
  }

  uint32_t emit(const Ifd& ifd, uint32_t next) {
    std::vector<int64_t> sub_offsets;
    // SubIFDs come first so that their offsets are known for tag 330. They are listed there and
    // not chained, hence the 0.
    for (const Ifd& sub : ifd.sub_ifds) sub_offsets.push_back(emit(sub, 0));
    std::vector<Entry> entries = ifd.entries;
    if (!ifd.chunks.empty()) {
      std::vector<int64_t> offsets, counts;
      for (const std::string& chunk : ifd.chunks) {
        align();
        offsets.push_back(static_cast<int64_t>(out_.size()));
        counts.push_back(static_cast<int64_t>(chunk.size()));
        out_ += chunk;
      }
      // Only the counts in the tag change: the chunks above are written whole, and the list may
      // even differ in length from the offsets.
      if (!ifd.byte_counts.empty()) counts = ifd.byte_counts;
      entries.push_back({static_cast<uint16_t>(ifd.tiled ? 324 : 273), kLong, offsets});
      entries.push_back({static_cast<uint16_t>(ifd.tiled ? 325 : 279), kLong, counts});
    }
    if (!sub_offsets.empty()) entries.push_back({330, kLong, sub_offsets});
    // TIFF readers expect ascending tags. The stable sort keeps entries with the same tag in the
    // order they were added.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::vector<std::string> values;
    std::vector<uint32_t> value_offsets;
    for (const Entry& e : entries) {
      values.push_back(encode(e));
      // Values longer than 4 bytes go ahead of the directory and are referred to by offset;
      // shorter ones sit in the entry itself. Two shorts fit, three take 6 bytes and do not.
      if (values.back().size() > 4) {
        align();
        value_offsets.push_back(static_cast<uint32_t>(out_.size()));
        out_ += values.back();
      } else {
        value_offsets.push_back(0);
      }
    }
    align();
    const uint32_t offset = static_cast<uint32_t>(out_.size());
    put16(static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      // The count is in values of the type, so a rational's two integers count once. Three
      // integers given as a rational count as 1, though all 12 bytes are written.
      const size_t count = e.type == kRational || e.type == kSRational ? e.values.size() / 2
                                                                       : e.values.size();
      put16(e.tag);
      put16(e.type);
      put32(static_cast<uint32_t>(count));
      if (values[i].size() > 4) {
        put32(value_offsets[i]);
      } else {
        std::string inline_value = values[i];
        // Padding goes on the right in both byte orders, as short values are left-justified in the
        // field: a big-endian short 7 is 00 07 00 00.
        inline_value.resize(4, '\0');
        out_ += inline_value;
      }
    }
    put32(next);
    return offset;
  }

  bool big_endian_;
  std::string out_;
};

}  // namespace tiff_test
