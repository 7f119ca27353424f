/*
 * Turns a lossless JPEG byte stream into lines of samples, in two stages. Construction walks the
 * marker segments, filling in the frame, the Huffman tables and the scan parameters, and stops at
 * the first entropy-coded byte. Each read_line call then carries on from that position: Huffman
 * codes give difference categories, categories give differences, and these are added to
 * predictions from neighbouring samples. The stages share the read position pos_, and lines come
 * out strictly in order because each one may be predicted from the line before. Failures at any
 * depth leave as a LosslessJpegError.
 */
#include "kits/dng/lossless_jpeg.h"

#include <utility>

namespace tinydng {

namespace {

// Codes up to this length are decoded with one table look-up.
constexpr int kLookupBits = 9;

// Being noreturn, this and unsupported() can end a switch case without a break and a
// value-returning function without a return.
[[noreturn]] void corrupt(const std::string& message) {
  throw LosslessJpegError(message, false);
}

[[noreturn]] void unsupported(const std::string& message) {
  throw LosslessJpegError(message, true);
}

}  // namespace

// Header errors throw from here, so a constructed decoder has a checked frame, defined tables for
// its components and allocated line buffers.
LosslessJpegDecoder::LosslessJpegDecoder(const uint8_t* data, size_t size)
    : data_(data), size_(size) {
  read_headers();
}

uint8_t LosslessJpegDecoder::next_marker() {
  // A marker is 0xFF, any number of 0xFF fill bytes, then its code.
  if (pos_ >= size_ || data_[pos_] != 0xFF) corrupt("expected a marker");
  while (pos_ < size_ && data_[pos_] == 0xFF) ++pos_;
  if (pos_ >= size_) corrupt("stream ends inside a marker");
  const uint8_t code = data_[pos_++];
  // 0xFF 0x00 is an escaped data byte of entropy-coded data, so it cannot introduce a segment.
  if (code == 0x00) corrupt("expected a marker");
  return code;
}

// Reads a segment's length field and returns where the segment ends; the
// whole segment is inside the stream.
size_t LosslessJpegDecoder::segment_length() {
  // pos_ never passes size_, so the subtraction cannot wrap around.
  if (size_ - pos_ < 2) corrupt("stream ends inside a segment length");
  // Big-endian, and the length counts its own two bytes: a value of 2 is an empty segment, and the
  // end is measured from before the field.
  const size_t length = size_t{data_[pos_]} << 8 | data_[pos_ + 1];
  if (length < 2) corrupt("segment length below 2");
  if (length > size_ - pos_) corrupt("segment reaches past the end of the stream");
  const size_t end = pos_ + length;
  pos_ += 2;
  return end;
}

// Handles segments until the scan header. Tables and the restart interval may come before or after
// the frame, but the frame must precede the scan, which is checked against it.
void LosslessJpegDecoder::read_headers() {
  if (size_ < 2 || data_[0] != 0xFF || data_[1] != 0xD8)
    corrupt("no start-of-image marker");
  pos_ = 2;
  bool have_frame = false;
  for (;;) {
    const uint8_t code = next_marker();
    if (code == 0x01) continue;  // TEM: no segment
    if (code >= 0xD0 && code <= 0xD7) corrupt("restart marker outside a scan");
    if (code == 0xD8) corrupt("second start-of-image marker");
    if (code == 0xD9) corrupt("stream ends before its scan");
    const size_t end = segment_length();
    switch (code) {
      case 0xC3:
        if (have_frame) corrupt("second frame header");
        read_frame(end);
        have_frame = true;
        break;
      case 0xC4:
        read_huffman_tables(end);
        break;
      case 0xCC:
        unsupported("arithmetic-coded JPEG");
      case 0xDA:
        if (!have_frame) corrupt("scan before the frame header");
        read_scan(end);
        // Leaves without the common step below, since read_scan has already moved pos_ to the
        // first entropy-coded byte.
        return;
      case 0xDC:
        corrupt("line count marker outside a scan");
      case 0xDD:
        if (end - pos_ != 2) corrupt("restart interval segment of the wrong length");
        restart_interval_ = uint32_t{data_[pos_]} << 8 | data_[pos_ + 1];
        break;
      case 0xDE:
      case 0xDF:
        unsupported("hierarchical JPEG");
      default:
        // Every other start of frame: a DCT process or arithmetic coding.
        if (code >= 0xC0 && code <= 0xCF && code != 0xC8)
          unsupported("JPEG frame type SOF" + std::to_string(code - 0xC0) +
                      " is not lossless Huffman coding");
        // APPn, COM, DQT and reserved segments carry nothing needed here.
        break;
    }
    // Moves on to the segment's end however much of it the handler consumed.
    pos_ = end;
  }
}

// One segment may hold several tables back to back. A later table with the same number replaces
// the earlier one.
void LosslessJpegDecoder::read_huffman_tables(size_t end) {
  while (pos_ < end) {
    // 17 bytes are the class and number byte plus the 16 counts, one per code length.
    if (end - pos_ < 17) corrupt("Huffman table header cut short");
    const int table_class = data_[pos_] >> 4;
    const int number = data_[pos_] & 15;
    if (table_class > 1 || number > 3) corrupt("bad Huffman table class or number");
    int counts[17] = {};
    size_t total = 0;
    for (int length = 1; length <= 16; ++length) {
      counts[length] = data_[pos_ + length];
      total += counts[length];
    }
    if (total > 256 || end - pos_ - 17 < total)
      corrupt("Huffman table longer than its segment");
    const uint8_t* values = data_ + pos_ + 17;
    pos_ += 17 + total;
    // AC tables belong to the DCT processes; a lossless scan never uses one.
    if (table_class == 1) continue;

    HuffmanTable& table = tables_[number];
    table = HuffmanTable();
    table.lookup_length.assign(size_t{1} << kLookupBits, 0);
    table.lookup_value.assign(size_t{1} << kLookupBits, 0);
    for (size_t i = 0; i < total; ++i) {
      // A difference category is 0 to 16.
      if (values[i] > 16) corrupt("Huffman value above 16 in a lossless table");
      table.values[i] = values[i];
    }
    // Codes are canonical: consecutive within a length, and doubled on moving to the next. With
    // one code of 2 bits and two of 3 bits, they are 00, then 010 and 011. For length 3, index is
    // 1 and code is 2, so value_offset is -1 and code 011 (3) finds values[2].
    int32_t code = 0;
    int32_t index = 0;
    for (int length = 1; length <= 16; ++length) {
      const int32_t n = counts[length];
      // More codes than the length allows would overrun the look-up table.
      if (code + n > (int32_t{1} << length)) corrupt("over-subscribed Huffman table");
      table.value_offset[length] = index - code;
      // -1 lies below every code, so the search in decode_category passes over a length that has
      // none.
      table.max_code[length] = n > 0 ? code + n - 1 : -1;
      if (length <= kLookupBits) {
        const int spare = kLookupBits - length;
        for (int32_t i = 0; i < n; ++i) {
          // A short code owns every table entry that begins with it. The 2-bit code 01 has 7 spare
          // bits and fills the 128 entries 128 to 255.
          const size_t first = size_t(code + i) << spare;
          for (size_t fill = 0; fill < (size_t{1} << spare); ++fill) {
            table.lookup_length[first + fill] = static_cast<uint8_t>(length);
            table.lookup_value[first + fill] = values[index + i];
          }
        }
      }
      code = (code + n) << 1;
      index += n;
    }
    table.defined = true;
  }
}

void LosslessJpegDecoder::read_frame(size_t end) {
  if (end - pos_ < 6) corrupt("frame header cut short");
  const uint8_t* p = data_ + pos_;
  frame_.precision = p[0];
  frame_.lines = uint32_t{p[1]} << 8 | p[2];
  frame_.width = uint32_t{p[3]} << 8 | p[4];
  frame_.components = p[5];
  if (frame_.precision < 2 || frame_.precision > 16)
    corrupt("precision of " + std::to_string(frame_.precision) + " bits");
  if (frame_.components == 0) corrupt("frame without components");
  // The exact length match keeps the component loop below inside the segment.
  if (end - pos_ != 6 + 3 * size_t(frame_.components))
    corrupt("frame header length does not match its components");
  // Must come before the loop, because component_ids_ has four slots.
  if (frame_.components > 4)
    unsupported(std::to_string(frame_.components) + " components");
  if (frame_.width == 0) corrupt("frame of width 0");
  if (frame_.lines == 0) unsupported("line count left to a DNL marker");
  for (int c = 0; c < frame_.components; ++c) {
    const uint8_t* component = p + 6 + 3 * c;
    component_ids_[c] = component[0];
    for (int other = 0; other < c; ++other)
      if (component_ids_[other] == component[0]) corrupt("two components with one id");
    // One component is never subsampled, whatever its factors say.
    if (frame_.components > 1 && component[1] != 0x11) unsupported("subsampled components");
  }
}

void LosslessJpegDecoder::read_scan(size_t end) {
  if (end - pos_ < 1) corrupt("scan header cut short");
  const int count = data_[pos_];
  // One count byte, two bytes per component and three closing parameter bytes.
  if (end - pos_ != 4 + 2 * size_t(count)) corrupt("scan header length does not match its components");
  if (count == 0) corrupt("scan without components");
  if (count != frame_.components)
    unsupported("a scan of " + std::to_string(count) + " of " +
                std::to_string(frame_.components) + " components");
  const uint8_t* p = data_ + pos_ + 1;
  for (int c = 0; c < count; ++c, p += 2) {
    if (p[0] != component_ids_[c]) corrupt("scan components not in the frame's order");
    // The high four bits choose the table. The low four would name an AC table, which has no use
    // here.
    const int table = p[1] >> 4;
    if (table > 3 || !tables_[table].defined) corrupt("scan uses an undefined Huffman table");
    // The pointer stays valid because no table segment is read once the scan has begun.
    component_tables_[c] = &tables_[table];
  }
  // The loop has left p on the three closing bytes: the predictor, one that is not used, and the
  // point transform in the low bits of the last.
  predictor_ = p[0];
  point_transform_ = p[2] & 15;
  if (predictor_ < 1 || predictor_ > 7) corrupt("predictor " + std::to_string(predictor_));
  // Keeps the shift for the first prediction in read_line from going negative.
  if (point_transform_ >= frame_.precision)
    corrupt("point transform of " + std::to_string(point_transform_) + " bits");
  if (restart_interval_ != 0) {
    // The prediction restarts with a line, so the interval must end with one.
    if (restart_interval_ % frame_.width != 0)
      unsupported("restart interval of " + std::to_string(restart_interval_) +
                  " samples for lines of " + std::to_string(frame_.width));
    restart_lines_ = restart_interval_ / frame_.width;
  }
  pos_ = end;
  const size_t samples = size_t{frame_.width} * size_t(frame_.components);
  line_.assign(samples, 0);
  previous_.assign(samples, 0);
}

// Tops bits_ up a byte at a time while a whole byte fits, undoing the 0xFF 0x00 escape. It stops
// for good at a marker or the end of the stream, until a restart marker is consumed.
void LosslessJpegDecoder::fill_bits() {
  while (bit_count_ <= 56 && !at_marker_) {
    if (pos_ >= size_) {
      at_marker_ = true;
      break;
    }
    const uint8_t byte = data_[pos_];
    if (byte == 0xFF) {
      // 0xFF 0x00 stands for a data byte 0xFF; anything else is a marker.
      if (pos_ + 1 >= size_ || data_[pos_ + 1] != 0x00) {
        // pos_ stays on the 0xFF, where read_restart_marker expects to find it.
        at_marker_ = true;
        break;
      }
      pos_ += 2;
    } else {
      ++pos_;
    }
    // New bytes go just below the bits still held: with 8 bits held, the shift is 48.
    bits_ |= uint64_t{byte} << (56 - bit_count_);
    bit_count_ += 8;
  }
}

// The next `count` (1 to 16) bits; past the data they read as zeros, which
// skip_bits then refuses to consume.
uint32_t LosslessJpegDecoder::peek_bits(int count) {
  if (bit_count_ < count) fill_bits();
  return static_cast<uint32_t>(bits_ >> (64 - count));
}

void LosslessJpegDecoder::skip_bits(int count) {
  // Peeking may run past the data, because a short last code still needs a full-width look-up;
  // only consuming missing bits is an error.
  if (count > bit_count_) corrupt("entropy-coded data ends early");
  bits_ <<= count;
  bit_count_ -= count;
}

int LosslessJpegDecoder::decode_category(const HuffmanTable& table) {
  const uint32_t head = peek_bits(kLookupBits);
  const int length = table.lookup_length[head];
  if (length != 0) {
    skip_bits(length);
    return table.lookup_value[head];
  }
  const uint32_t bits = peek_bits(16);
  // A miss in the table rules out codes of up to kLookupBits bits, so the search starts one bit
  // longer.
  for (int n = kLookupBits + 1; n <= 16; ++n) {
    const int32_t code = static_cast<int32_t>(bits >> (16 - n));
    if (code <= table.max_code[n]) {
      const int32_t index = code + table.value_offset[n];
      if (index < 0 || index > 255) corrupt("invalid Huffman code");
      skip_bits(n);
      return table.values[index];
    }
  }
  corrupt("invalid Huffman code");
}

int32_t LosslessJpegDecoder::decode_difference(const HuffmanTable& table) {
  const int category = decode_category(table);
  if (category == 0) return 0;
  if (category == 16) return 32768;  // no extra bits follow
  // The category is the number of extra bits. In category 3, the bits 101 give 5, while 010 gives
  // 2 - 7 = -5.
  const uint32_t extra = peek_bits(category);
  skip_bits(category);
  // Extra bits with a leading 0 give a negative difference.
  if (extra < (uint32_t{1} << (category - 1)))
    return static_cast<int32_t>(extra) - ((int32_t{1} << category) - 1);
  return static_cast<int32_t>(extra);
}

void LosslessJpegDecoder::read_restart_marker() {
  // The interval's last byte is padded with ones: what is left of it goes.
  bits_ = 0;
  bit_count_ = 0;
  if (pos_ >= size_ || data_[pos_] != 0xFF) corrupt("restart marker missing");
  while (pos_ < size_ && data_[pos_] == 0xFF) ++pos_;
  // Restart markers count 0xD0 to 0xD7 and wrap around, so a lost or repeated interval shows up as
  // a wrong number.
  if (pos_ >= size_ || data_[pos_] != 0xD0 + next_restart_)
    corrupt("restart marker missing or out of order");
  ++pos_;
  next_restart_ = (next_restart_ + 1) & 7;
  // Lets fill_bits load data again, now from behind the marker.
  at_marker_ = false;
  first_line_ = true;
}

void LosslessJpegDecoder::read_line(uint16_t* out) {
  if (lines_read_ >= frame_.lines) corrupt("read past the frame's last line");
  // The marker is read when the next line is asked for, so none is required after the last line.
  if (restart_lines_ != 0 && lines_read_ != 0 && lines_read_ % restart_lines_ == 0)
    read_restart_marker();
  const size_t nf = static_cast<size_t>(frame_.components);
  const size_t samples = line_.size();
  uint16_t* line = line_.data();
  const uint16_t* up = previous_.data();
  const HuffmanTable* const* tables = component_tables_;

  // The first column predicts from above, or on a first line from the
  // middle of the range; the rest of a first line from the left.
  for (size_t c = 0; c < nf; ++c) {
    // With 14 bits and no point transform, the starting value is 8192.
    const int32_t prediction =
        first_line_ ? int32_t{1} << (frame_.precision - point_transform_ - 1) : up[c];
    line[c] = static_cast<uint16_t>(prediction + decode_difference(*tables[c]));
  }
  for (size_t i = nf; i < samples; i += nf) {
    for (size_t c = 0; c < nf; ++c) {
      // Samples of a column are interleaved, so the same component's left neighbour is nf places
      // back.
      const int32_t ra = line[i + c - nf];
      int32_t prediction = ra;
      if (!first_line_) {
        const int32_t rb = up[i + c];
        const int32_t rc = up[i + c - nf];
        switch (predictor_) {
          case 1: prediction = ra; break;
          case 2: prediction = rb; break;
          case 3: prediction = rc; break;
          case 4: prediction = ra + rb - rc; break;
          case 5: prediction = ra + ((rb - rc) >> 1); break;
          case 6: prediction = rb + ((ra - rc) >> 1); break;
          default: prediction = (ra + rb) >> 1; break;
        }
      }
      // Reconstruction is modulo 2^16; the cast keeps the low 16 bits.
      line[i + c] = static_cast<uint16_t>(prediction + decode_difference(*tables[c]));
    }
  }
  // The point transform is applied to the output alone; line_ keeps unshifted values, which the
  // next line's predictions need.
  for (size_t i = 0; i < samples; ++i)
    out[i] = static_cast<uint16_t>(line[i] << point_transform_);
  // The finished line becomes the row above, and the older buffer is reused for the next line.
  std::swap(line_, previous_);
  first_line_ = false;
  ++lines_read_;
}

}  // namespace tinydng
