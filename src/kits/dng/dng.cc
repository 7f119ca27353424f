#include "kits/dng/dng.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "kits/dng/lossless_jpeg.h"

namespace tinydng {

namespace {

// TIFF field types.
enum : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
  kFloat = 11,
  kDouble = 12,
};

// Tags read here.
enum : uint16_t {
  kNewSubFileType = 254,
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kPlanarConfiguration = 284,
  kTileWidth = 322,
  kTileLength = 323,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kSubIFDs = 330,
  kSampleFormat = 339,
  kCFARepeatPatternDim = 33421,
  kCFAPattern = 33422,
  kBlackLevel = 50714,
  kWhiteLevel = 50717,
  kColorMatrix1 = 50721,
  kColorMatrix2 = 50722,
  kAsShotNeutral = 50728,
  kCalibrationIlluminant1 = 50778,
  kCalibrationIlluminant2 = 50779,
};

// Compression (259) values decoded here.
enum : int {
  kUncompressed = 1,
  kLosslessJpeg = 7,
};

// Bounds on the walk, so that a crafted file cannot make it run long.
constexpr int kMaxDepth = 8;
constexpr size_t kMaxRecords = 256;

size_t type_size(uint16_t type) {
  switch (type) {
    case kByte:
    case kAscii:
    case kSByte:
    case kUndefined:
      return 1;
    case kShort:
    case kSShort:
      return 2;
    case kLong:
    case kSLong:
    case kFloat:
      return 4;
    case kRational:
    case kSRational:
    case kDouble:
      return 8;
    default:
      return 0;
  }
}

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  size_t offset;  // where the values start, inside the input
};

// A failed structural check: the message goes to `err`.
struct Malformed {
  std::string message;
};

class TiffReader {
 public:
  TiffReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool parse_header(uint32_t* first_ifd) {
    if (size_ < 8) return false;
    if (data_[0] == 'I' && data_[1] == 'I')
      big_endian_ = false;
    else if (data_[0] == 'M' && data_[1] == 'M')
      big_endian_ = true;
    else
      return false;
    if (u16(2) != 42) return false;
    *first_ifd = u32(4);
    return true;
  }

  bool big_endian() const { return big_endian_; }

  // Reads at `offset` after checking that `n` bytes are there.
  void need(size_t offset, size_t n) const {
    if (offset > size_ || n > size_ - offset)
      throw Malformed{"data reaches past the end of the input"};
  }

  uint16_t u16(size_t offset) const {
    need(offset, 2);
    const uint8_t* p = data_ + offset;
    return big_endian_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }

  uint32_t u32(size_t offset) const {
    need(offset, 4);
    const uint8_t* p = data_ + offset;
    return big_endian_ ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 |
                          uint32_t(p[2]) << 8 | p[3])
                       : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 |
                          uint32_t(p[1]) << 8 | p[0]);
  }

  const uint8_t* at(size_t offset) const { return data_ + offset; }
  size_t size() const { return size_; }

  // The entries of the IFD at `offset` and the offset of the next IFD.
  std::vector<Entry> read_ifd(size_t offset, uint32_t* next) const {
    const size_t count = u16(offset);
    need(offset + 2, count * 12 + 4);
    std::vector<Entry> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const size_t e = offset + 2 + i * 12;
      Entry entry{u16(e), u16(e + 2), u32(e + 4), e + 8};
      const size_t unit = type_size(entry.type);
      if (unit == 0) continue;  // unknown types are skipped, as TIFF asks
      const uint64_t bytes = uint64_t{unit} * entry.count;
      if (bytes > 4) entry.offset = u32(e + 8);
      need(entry.offset, static_cast<size_t>(std::min<uint64_t>(bytes, SIZE_MAX)));
      entries.push_back(entry);
    }
    *next = u32(offset + 2 + count * 12);
    return entries;
  }

  // Every value of a numeric entry as a double (rationals divided; a zero
  // denominator gives 0).
  std::vector<double> values(const Entry& entry) const {
    std::vector<double> out;
    const size_t unit = type_size(entry.type);
    out.reserve(entry.count);
    for (uint32_t i = 0; i < entry.count; ++i) {
      const size_t p = entry.offset + size_t{i} * unit;
      switch (entry.type) {
        case kByte:
        case kUndefined:
          out.push_back(data_[p]);
          break;
        case kSByte:
          out.push_back(static_cast<int8_t>(data_[p]));
          break;
        case kShort:
          out.push_back(u16(p));
          break;
        case kSShort:
          out.push_back(static_cast<int16_t>(u16(p)));
          break;
        case kLong:
          out.push_back(u32(p));
          break;
        case kSLong:
          out.push_back(static_cast<int32_t>(u32(p)));
          break;
        case kRational: {
          const uint32_t den = u32(p + 4);
          out.push_back(den == 0 ? 0.0 : double(u32(p)) / den);
          break;
        }
        case kSRational: {
          const int32_t den = static_cast<int32_t>(u32(p + 4));
          out.push_back(den == 0 ? 0.0 : double(static_cast<int32_t>(u32(p))) / den);
          break;
        }
        case kFloat: {
          const uint32_t bits = u32(p);
          float f;
          std::memcpy(&f, &bits, 4);
          out.push_back(f);
          break;
        }
        case kDouble: {
          const uint64_t bits = big_endian_ ? (uint64_t{u32(p)} << 32 | u32(p + 4))
                                            : (uint64_t{u32(p + 4)} << 32 | u32(p));
          double d;
          std::memcpy(&d, &bits, 8);
          out.push_back(d);
          break;
        }
        default:
          break;
      }
    }
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  bool big_endian_ = false;
};

// Where a record's samples are: strips or tiles.
struct Layout {
  std::vector<double> offsets;
  std::vector<double> byte_counts;
  uint32_t rows_per_strip = 0;
  uint32_t tile_width = 0;
  uint32_t tile_length = 0;
  bool tiled = false;
  int planar = 1;
};

int to_int(double value) {
  if (!(value > -2147483648.0)) return INT32_MIN;
  if (!(value < 2147483647.0)) return INT32_MAX;
  return static_cast<int>(std::lround(value));
}

// Unpacks one row of `samples` samples of `bits` bits from `in` into 8-bit
// or 16-bit host-order samples at `out`.
void unpack_row(const uint8_t* in, size_t samples, int bits, bool big_endian,
                uint8_t* out) {
  if (bits == 8) {
    std::memcpy(out, in, samples);
    return;
  }
  auto* out16 = reinterpret_cast<uint16_t*>(out);
  if (bits == 16) {
    for (size_t i = 0; i < samples; ++i, in += 2) {
      const uint16_t v = big_endian ? uint16_t(in[0] << 8 | in[1]) : uint16_t(in[1] << 8 | in[0]);
      std::memcpy(out16 + i, &v, 2);
    }
    return;
  }
  // Other widths are packed MSB first whatever the byte order.
  uint64_t bit = 0;
  for (size_t i = 0; i < samples; ++i) {
    uint32_t v = 0;
    for (int b = 0; b < bits; ++b, ++bit)
      v = (v << 1) | ((in[bit >> 3] >> (7 - (bit & 7))) & 1u);
    const uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(out16 + i, &s, 2);
  }
}

// The strips or tiles of a record as a grid of chunks, each `width` pixels
// by `length` rows; only the part of a chunk inside the image counts.
struct Grid {
  uint64_t width = 0;   // the tile width, or the image width for strips
  uint64_t length = 0;  // the tile length, or the rows per strip
  uint64_t across = 1;
  uint64_t count = 0;

  // Where chunk `index` starts and how much of it lies inside the image.
  struct Place {
    uint64_t x, y, columns, rows;
  };
  Place place(uint64_t index, uint64_t image_width, uint64_t image_height) const {
    Place p;
    p.x = (index % across) * width;
    p.y = (index / across) * length;
    p.columns = std::min(width, image_width - p.x);
    p.rows = std::min(length, image_height - p.y);
    return p;
  }
};

Grid grid_of(const Layout& layout, uint64_t width, uint64_t height) {
  Grid grid;
  if (!layout.tiled) {
    grid.width = width;
    grid.length = layout.rows_per_strip;
    if (grid.length == 0 || grid.length > height) grid.length = height;
  } else {
    grid.width = layout.tile_width;
    grid.length = layout.tile_length;
    if (grid.width == 0 || grid.length == 0) throw Malformed{"tile of zero size"};
    grid.across = (width + grid.width - 1) / grid.width;
  }
  grid.count = grid.across * ((height + grid.length - 1) / grid.length);
  return grid;
}

struct Span {
  size_t start;
  uint64_t size;  // the byte count, which may reach past the input
};

// Strip or tile `index`, after checking that its byte count covers `need`
// bytes and that those are inside the input.
Span locate_chunk(const TiffReader& reader, const Layout& layout, uint64_t index,
                  uint64_t need) {
  if (index >= layout.offsets.size() || index >= layout.byte_counts.size())
    throw Malformed{"fewer strip or tile offsets than the image needs"};
  const double offset = layout.offsets[index];
  const double count = layout.byte_counts[index];
  if (!(offset >= 0 && offset < 4294967296.0))
    throw Malformed{"strip or tile offset outside the input"};
  if (!(count >= double(need)))
    throw Malformed{"strip or tile shorter than its rows"};
  reader.need(static_cast<size_t>(offset), static_cast<size_t>(need));
  return {static_cast<size_t>(offset),
          count < 18446744073709551616.0 ? static_cast<uint64_t>(count) : UINT64_MAX};
}

// Uncompressed samples must all be in the input, so checking every chunk
// first bounds the output by the input size.
void decode_uncompressed(const TiffReader& reader, const Layout& layout, const Grid& grid,
                         DNGImage* image) {
  const int bits = image->bits_per_sample_original;
  const uint64_t width = static_cast<uint64_t>(image->width);
  const uint64_t height = static_cast<uint64_t>(image->height);
  const uint64_t spp = static_cast<uint64_t>(image->samples_per_pixel);
  const size_t out_unit = bits == 8 ? 1 : 2;
  const uint64_t chunk_row_samples = grid.width * spp;
  const uint64_t chunk_row_bytes = (chunk_row_samples * bits + 7) / 8;
  std::vector<size_t> starts;
  for (uint64_t i = 0; i < grid.count; ++i) {
    // A tile is stored whole; a strip only down to the image's last row.
    const uint64_t rows = layout.tiled ? grid.length : grid.place(i, width, height).rows;
    starts.push_back(locate_chunk(reader, layout, i, rows * chunk_row_bytes).start);
  }
  const uint64_t out_row_samples = width * spp;
  image->data.resize(out_row_samples * height * out_unit);
  std::vector<uint8_t> row(chunk_row_samples * out_unit);
  for (uint64_t i = 0; i < grid.count; ++i) {
    const Grid::Place place = grid.place(i, width, height);
    for (uint64_t r = 0; r < place.rows; ++r) {
      unpack_row(reader.at(starts[i] + r * chunk_row_bytes), chunk_row_samples, bits,
                 reader.big_endian(), row.data());
      std::memcpy(image->data.data() +
                      ((place.y + r) * out_row_samples + place.x * spp) * out_unit,
                  row.data(), place.columns * spp * out_unit);
    }
  }
}

// Each strip or tile is a lossless JPEG stream whose decoded samples, line
// after line, fill the chunk's rows in order: DNG lets a frame pack several
// columns of a row as components, so a frame line need not be a chunk row.
// A JPEG of another kind leaves the record without samples, with a warning.
void decode_lossless_jpeg(const TiffReader& reader, const Layout& layout, const Grid& grid,
                          DNGImage* image, std::string* warn) {
  const uint64_t width = static_cast<uint64_t>(image->width);
  const uint64_t height = static_cast<uint64_t>(image->height);
  const uint64_t spp = static_cast<uint64_t>(image->samples_per_pixel);
  const int out_bits = image->bits_per_sample;
  const size_t out_unit = out_bits == 8 ? 1 : 2;
  const uint64_t chunk_row_samples = grid.width * spp;
  const uint64_t out_row_samples = width * spp;
  // Every coded sample takes at least one bit, so a file cannot hold more
  // samples than 8 per byte: this bounds the output and the work for
  // forged sizes and for chunks that share their bytes.
  const double coded = (layout.tiled ? double(grid.count) * double(grid.length) : double(height)) *
                       double(chunk_row_samples);
  if (coded > 8.0 * double(reader.size()))
    throw Malformed{"compressed image larger than its data can hold"};
  image->data.resize(out_row_samples * height * out_unit);

  const char* kind = layout.tiled ? "tile " : "strip ";
  uint64_t index = 0;
  try {
    std::vector<uint16_t> line;
    for (; index < grid.count; ++index) {
      const Grid::Place place = grid.place(index, width, height);
      const Span span = locate_chunk(reader, layout, index, 0);
      reader.need(span.start, static_cast<size_t>(std::min<uint64_t>(span.size, SIZE_MAX)));
      LosslessJpegDecoder jpeg(reader.at(span.start), static_cast<size_t>(span.size));
      const LosslessJpegFrame& frame = jpeg.frame();
      if (frame.precision > out_bits)
        throw LosslessJpegError("precision of " + std::to_string(frame.precision) +
                                    " bits for samples of " + std::to_string(out_bits),
                                false);
      const uint64_t line_samples = uint64_t{frame.width} * uint64_t(frame.components);
      const uint64_t frame_samples = line_samples * frame.lines;
      const uint64_t frame_rows = frame_samples / chunk_row_samples;
      if (frame_samples % chunk_row_samples != 0 || frame_rows < place.rows ||
          frame_rows > grid.length)
        throw LosslessJpegError(
            "frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.lines) +
                " x " + std::to_string(frame.components) + " samples does not fill " +
                std::to_string(grid.width) + " x " + std::to_string(grid.length) + " pixels",
            false);
      line.resize(line_samples);
      // Position in the chunk: row r, sample k of that row.
      const uint64_t inside = place.columns * spp;
      uint64_t r = 0, k = 0;
      while (r < place.rows) {
        jpeg.read_line(line.data());
        for (uint64_t s = 0; s < line_samples && r < place.rows;) {
          const uint64_t n = std::min(line_samples - s, chunk_row_samples - k);
          if (k < inside) {
            const uint64_t kept = std::min(n, inside - k);
            const uint64_t at = (place.y + r) * out_row_samples + place.x * spp + k;
            if (out_unit == 2) {
              std::memcpy(image->data.data() + at * 2, line.data() + s, kept * 2);
            } else {
              for (uint64_t j = 0; j < kept; ++j)
                image->data[at + j] = static_cast<uint8_t>(line[s + j]);
            }
          }
          s += n;
          k += n;
          if (k == chunk_row_samples) {
            k = 0;
            ++r;
          }
        }
      }
    }
  } catch (const LosslessJpegError& error) {
    if (!error.unsupported())
      throw Malformed{"lossless JPEG " + std::string(kind) + std::to_string(index) + ": " +
                      error.what()};
    image->data.clear();
    *warn += std::string("JPEG ") + kind + std::to_string(index) + ": " + error.what() +
             "; record read without samples\n";
  }
}

// Decodes the record's samples into image->data. A structural fault throws
// Malformed; an unsupported kind leaves the data empty with a warning.
void decode_samples(const TiffReader& reader, const Layout& layout,
                    DNGImage* image, std::string* warn) {
  const int bits = image->bits_per_sample_original;
  if (image->compression != kUncompressed && image->compression != kLosslessJpeg) {
    *warn += "compression " + std::to_string(image->compression) +
             " is not supported; record read without samples\n";
    return;
  }
  if (bits < 8 || bits > 16) {
    *warn += "bits per sample " + std::to_string(bits) +
             " is not supported; record read without samples\n";
    return;
  }
  if (image->samples_per_pixel > 1 && layout.planar != 1) {
    *warn += "planar layout is not supported; record read without samples\n";
    return;
  }
  if (layout.offsets.empty()) return;  // no image data in this record
  if (image->width <= 0 || image->height <= 0 || image->samples_per_pixel <= 0)
    throw Malformed{"image record with data but no size"};

  const Grid grid = grid_of(layout, static_cast<uint64_t>(image->width),
                            static_cast<uint64_t>(image->height));
  if (image->compression == kLosslessJpeg)
    decode_lossless_jpeg(reader, layout, grid, image, warn);
  else
    decode_uncompressed(reader, layout, grid, image);
}

// The file-wide colour tags, which DNG keeps in IFD0: a SubIFD without its
// own takes its parent's.
struct Colour {
  double as_shot_neutral[3] = {1.0, 1.0, 1.0};
  int illuminant[2] = {0, 0};
  double matrix[2][9] = {};
  bool has_neutral = false;
  bool has_illuminant[2] = {false, false};
  bool has_matrix[2] = {false, false};

  void inherit(const Colour& parent) {
    if (!has_neutral && parent.has_neutral) {
      std::copy(parent.as_shot_neutral, parent.as_shot_neutral + 3, as_shot_neutral);
      has_neutral = true;
    }
    for (int i = 0; i < 2; ++i) {
      if (!has_illuminant[i] && parent.has_illuminant[i]) {
        illuminant[i] = parent.illuminant[i];
        has_illuminant[i] = true;
      }
      if (!has_matrix[i] && parent.has_matrix[i]) {
        std::copy(parent.matrix[i], parent.matrix[i] + 9, matrix[i]);
        has_matrix[i] = true;
      }
    }
  }

  void apply(DNGImage* image) const {
    std::copy(as_shot_neutral, as_shot_neutral + 3, image->as_shot_neutral);
    image->calibration_illuminant1 = illuminant[0];
    image->calibration_illuminant2 = illuminant[1];
    for (int i = 0; i < 9; ++i) {
      image->color_matrix1[i / 3][i % 3] = matrix[0][i];
      image->color_matrix2[i / 3][i % 3] = matrix[1][i];
    }
  }
};

class Walker {
 public:
  Walker(const TiffReader& reader, std::vector<DNGImage>* images,
         std::string* warn)
      : reader_(reader), images_(images), warn_(warn) {}

  // Reads the IFD at `offset`, then its SubIFDs; returns the next IFD.
  // `parent` is the colour description of the IFD that holds this one as a
  // SubIFD (null for the main chain).
  uint32_t walk(uint32_t offset, int depth, const Colour* parent) {
    if (depth > kMaxDepth || images_->size() >= kMaxRecords) {
      *warn_ += "too many image records; the rest is ignored\n";
      return 0;
    }
    if (!visited_.insert(offset).second) {
      *warn_ += "an image record is referred to twice; ignored\n";
      return 0;
    }
    uint32_t next = 0;
    const std::vector<Entry> entries = reader_.read_ifd(offset, &next);
    std::vector<double> sub_ifds;
    DNGImage image;
    Layout layout;
    Colour colour;
    bool has_white_level = false;
    bool cfa_is_2x2 = true;
    std::vector<double> cfa;
    for (const Entry& entry : entries) {
      if (entry.type == kAscii) continue;
      const std::vector<double> v = reader_.values(entry);
      if (v.empty()) continue;
      switch (entry.tag) {
        case kNewSubFileType: image.new_subfile_type = to_int(v[0]); break;
        case kImageWidth: image.width = to_int(v[0]); break;
        case kImageLength: image.height = to_int(v[0]); break;
        case kBitsPerSample: image.bits_per_sample_original = to_int(v[0]); break;
        case kCompression: image.compression = to_int(v[0]); break;
        case kSamplesPerPixel: image.samples_per_pixel = to_int(v[0]); break;
        case kSampleFormat:
          image.sample_format = static_cast<SampleFormat>(to_int(v[0]));
          break;
        case kStripOffsets: layout.offsets = v; break;
        case kStripByteCounts: layout.byte_counts = v; break;
        case kRowsPerStrip: layout.rows_per_strip = static_cast<uint32_t>(std::max(0, to_int(v[0]))); break;
        case kTileWidth: layout.tile_width = static_cast<uint32_t>(std::max(0, to_int(v[0]))); break;
        case kTileLength: layout.tile_length = static_cast<uint32_t>(std::max(0, to_int(v[0]))); break;
        case kTileOffsets: layout.offsets = v; layout.tiled = true; break;
        case kTileByteCounts: layout.byte_counts = v; break;
        case kPlanarConfiguration: layout.planar = to_int(v[0]); break;
        case kSubIFDs: sub_ifds = v; break;
        case kCFARepeatPatternDim:
          cfa_is_2x2 = v.size() >= 2 && v[0] == 2 && v[1] == 2;
          break;
        case kCFAPattern: cfa = v; break;
        case kBlackLevel:
          for (size_t i = 0; i < 4 && i < v.size(); ++i) image.black_level[i] = to_int(v[i]);
          break;
        case kWhiteLevel:
          for (size_t i = 0; i < 4 && i < v.size(); ++i) image.white_level[i] = to_int(v[i]);
          has_white_level = true;
          break;
        case kAsShotNeutral:
          if (v.size() >= 3) {
            std::copy(v.begin(), v.begin() + 3, colour.as_shot_neutral);
            colour.has_neutral = true;
          }
          break;
        case kCalibrationIlluminant1:
          colour.illuminant[0] = to_int(v[0]);
          colour.has_illuminant[0] = true;
          break;
        case kCalibrationIlluminant2:
          colour.illuminant[1] = to_int(v[0]);
          colour.has_illuminant[1] = true;
          break;
        case kColorMatrix1:
        case kColorMatrix2: {
          if (v.size() != 9) {
            *warn_ += "colour matrix without 9 values ignored\n";
            break;
          }
          const int which = entry.tag == kColorMatrix1 ? 0 : 1;
          std::copy(v.begin(), v.end(), colour.matrix[which]);
          colour.has_matrix[which] = true;
          break;
        }
        default:
          break;
      }
    }
    if (cfa_is_2x2 && cfa.size() >= 4) {
      for (int i = 0; i < 4; ++i) image.cfa_pattern[i / 2][i % 2] = to_int(cfa[i]);
    }
    const int bits = image.bits_per_sample_original;
    image.bits_per_sample = bits == 8 ? 8 : (bits > 8 && bits <= 16 ? 16 : bits);
    if (!has_white_level && bits > 0 && bits <= 16) {
      for (int& level : image.white_level) level = (1 << bits) - 1;
    }
    if (parent != nullptr) colour.inherit(*parent);
    colour.apply(&image);
    decode_samples(reader_, layout, &image, warn_);
    images_->push_back(std::move(image));

    for (double sub : sub_ifds) {
      // Offsets may come from a tag of any numeric type: anything that is
      // not a 32-bit offset ends that chain instead of converting badly.
      if (!(sub >= 0 && sub < 4294967296.0)) continue;
      uint32_t chain = static_cast<uint32_t>(sub);
      while (chain != 0) chain = walk(chain, depth + 1, &colour);
    }
    return next;
  }

 private:
  const TiffReader& reader_;
  std::vector<DNGImage>* images_;
  std::string* warn_;
  std::set<uint32_t> visited_;
};

}  // namespace

bool LoadDNGFromMemory(const char* data, unsigned int size,
                       const std::vector<FieldInfo>& custom_fields,
                       std::vector<DNGImage>* images, std::string* warn,
                       std::string* err) {
  (void)custom_fields;
  images->clear();
  if (data == nullptr) {
    *err += "no input\n";
    return false;
  }
  TiffReader reader(reinterpret_cast<const uint8_t*>(data), size);
  uint32_t offset = 0;
  if (!reader.parse_header(&offset)) {
    *err += "not a TIFF file\n";
    return false;
  }
  try {
    Walker walker(reader, images, warn);
    while (offset != 0) offset = walker.walk(offset, 0, nullptr);
  } catch (const Malformed& malformed) {
    images->clear();
    *err += malformed.message + "\n";
    return false;
  }
  return true;
}

}  // namespace tinydng
