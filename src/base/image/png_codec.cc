#include "base/image/png_codec.h"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "base/image/image_decoding.h"
#include "base/logging.h"

// libpng reports errors by calling the error callback, which must not
// return: the callbacks here log, keep the text and jump back to a recovery
// point set in a small function that holds no C++ objects, so no destructor
// is skipped. The exception is thrown only after that function returned.

namespace base {

namespace {

constexpr size_t kMessageSize = 256;

// Bounds on what a file may make libpng hold: the longest side, the largest
// ancillary chunk (a colour profile, text or metadata, also once inflated)
// and the number of ancillary chunks kept.
constexpr png_uint_32 kMaxSide = 1000000;
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 128;

// libpng's error pointer for one call.
struct PNGErrorState {
  char message[kMessageSize];
};

// libpng's input pointer for one decode; `size` bounds every read.
struct PNGReadCursor {
  const uint8_t* data;
  size_t size;
  size_t offset;
};

// libpng's output pointer for one encode.
struct PNGWriteBuffer {
  uint8_t* data;
  size_t capacity;
  size_t written;
};

void png_error_fn(png_structp png, png_const_charp message) {
  {
    LOG(ERROR) << (message != nullptr ? message : "");
  }
  auto* state = static_cast<PNGErrorState*>(png_get_error_ptr(png));
  if (state != nullptr) {
    std::snprintf(state->message, kMessageSize, "%s",
                  message != nullptr ? message : "");
  }
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp message) {
  LOG(INFO) << (message != nullptr ? message : "");
}

void png_read_data(png_structp png, png_bytep out, png_size_t length) {
  auto* cursor = static_cast<PNGReadCursor*>(png_get_io_ptr(png));
  if (length > cursor->size - cursor->offset)
    png_error(png, "Read past the end of the PNG data");
  std::memcpy(out, cursor->data + cursor->offset, length);
  cursor->offset += length;
}

void png_write_data(png_structp png, png_bytep in, png_size_t length) {
  auto* buffer = static_cast<PNGWriteBuffer*>(png_get_io_ptr(png));
  const size_t needed = buffer->written + length;
  if (buffer->capacity < needed) {
    const size_t capacity = std::max(buffer->capacity * 2, needed * 2);
    auto* moved = static_cast<uint8_t*>(std::realloc(buffer->data, capacity));
    if (moved == nullptr) png_error(png, "Out of memory for the PNG data");
    buffer->data = moved;
    buffer->capacity = capacity;
  }
  std::memcpy(buffer->data + buffer->written, in, length);
  buffer->written = needed;
}

void png_flush_data(png_structp) {}

// One decode's libpng state; released by the destructor of the owner.
struct PNGDecoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PNGErrorState error{};
  PNGReadCursor cursor{};
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;
  int bit_depth = 0;
  int passes = 1;
  size_t row_bytes = 0;

  ~PNGDecoder() {
    if (png != nullptr) png_destroy_read_struct(&png, &info, nullptr);
  }
};

// Reads the header and requests the transformations that make every sample
// one byte: palettes become RGB, transparency (tRNS) becomes an alpha
// channel, grey below 8 bits is widened, 16-bit samples are cut to their
// high byte.
bool read_header(PNGDecoder* d) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  png_set_read_fn(d->png, &d->cursor, png_read_data);
  png_read_info(d->png, d->info);
  int color_type = 0;
  int interlace = 0;
  png_get_IHDR(d->png, d->info, &d->width, &d->height, &d->bit_depth,
               &color_type, &interlace, nullptr, nullptr);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d->png);
  if (png_get_valid(d->png, d->info, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(d->png);
  if (color_type == PNG_COLOR_TYPE_GRAY && d->bit_depth < 8)
    png_set_expand_gray_1_2_4_to_8(d->png);
  if (d->bit_depth == 16) png_set_strip_16(d->png);
  if (interlace != PNG_INTERLACE_NONE)
    d->passes = png_set_interlace_handling(d->png);
  png_read_update_info(d->png, d->info);
  d->channels = png_get_channels(d->png, d->info);
  d->bit_depth = png_get_bit_depth(d->png, d->info);
  d->row_bytes = png_get_rowbytes(d->png, d->info);
  return true;
}

using RowConverter = void (*)(const uint8_t* in, uint8_t* out, int width);

// Rows of the file's layout straight into `rows` (interlaced files too).
bool read_image(PNGDecoder* d, png_bytepp rows) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  png_read_image(d->png, rows);
  png_read_end(d->png, d->info);
  return true;
}


// One row at a time through `row`, converted into the image's rows.
bool read_converted_rows(PNGDecoder* d, png_bytep row, RowConverter convert,
                         Image<unsigned char>& image) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  for (int y = 0; y < image.height(); ++y) {
    png_read_row(d->png, row, nullptr);
    convert(row, image.data() + static_cast<size_t>(y) * image.stride(),
            image.width());
  }
  png_read_end(d->png, d->info);
  return true;
}

// One row of file pixels with `In` samples each (1 grey, 2 grey and alpha,
// 3 RGB, 4 RGBA) written as `Out`; missing alpha is 255.
template <int In, ImageFormat Out>
void convert_row(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, in += In) {
    const uint8_t r = in[0];
    const uint8_t g = In >= 3 ? in[1] : in[0];
    const uint8_t b = In >= 3 ? in[2] : in[0];
    const uint8_t a = In == 2 ? in[1] : In == 4 ? in[3] : 255;
    if constexpr (Out == kImageFormatGrayscale) {
      *out++ = grey_level(r, g, b);
    } else if constexpr (Out == kImageFormatRGB) {
      *out++ = r;
      *out++ = g;
      *out++ = b;
    } else if constexpr (Out == kImageFormatRGBA) {
      *out++ = r;
      *out++ = g;
      *out++ = b;
      *out++ = a;
    } else {
      static_assert(Out == kImageFormatBGRA);
      *out++ = b;
      *out++ = g;
      *out++ = r;
      *out++ = a;
    }
  }
}

template <int In>
RowConverter converter_to(ImageFormat target) {
  switch (target) {
    case kImageFormatGrayscale:
      return convert_row<In, kImageFormatGrayscale>;
    case kImageFormatRGB:
      return convert_row<In, kImageFormatRGB>;
    case kImageFormatRGBA:
      return convert_row<In, kImageFormatRGBA>;
    case kImageFormatBGRA:
      return convert_row<In, kImageFormatBGRA>;
    default:
      return nullptr;
  }
}

RowConverter find_converter(int channels, ImageFormat target) {
  switch (channels) {
    case 1:
      return converter_to<1>(target);
    case 2:
      return converter_to<2>(target);
    case 3:
      return converter_to<3>(target);
    case 4:
      return converter_to<4>(target);
    default:
      return nullptr;
  }
}

[[noreturn]] void throw_libpng_error(const PNGErrorState& error) {
  throw std::runtime_error(fmt::format("PNGCodec: {}", error.message));
}

// One encode's libpng state and output buffer.
struct PNGEncoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PNGErrorState error{};
  PNGWriteBuffer buffer{};

  ~PNGEncoder() {
    if (png != nullptr) png_destroy_write_struct(&png, &info);
    std::free(buffer.data);
  }
};

bool write_image(PNGEncoder* e, const Image<unsigned char>& image,
                 png_bytepp rows) {
  if (setjmp(png_jmpbuf(e->png))) return false;
  int color_type = PNG_COLOR_TYPE_RGB;
  switch (image.channels()) {
    case 1:
      color_type = PNG_COLOR_TYPE_GRAY;
      break;
    case 2:
      color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
      break;
    case 4:
      color_type = PNG_COLOR_TYPE_RGB_ALPHA;
      break;
    default:
      break;
  }
  png_set_write_fn(e->png, &e->buffer, png_write_data, png_flush_data);
  png_set_IHDR(e->png, e->info, static_cast<png_uint_32>(image.width()),
               static_cast<png_uint_32>(image.height()), 8, color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(e->png, e->info);
  png_write_image(e->png, rows);
  png_write_end(e->png, e->info);
  return true;
}

}  // namespace

Image<unsigned char> PNGCodec::decompress(const uint8_t* data, uint64_t length,
                                          ImageFormat format, int alignment) {
  PNGDecoder d;
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.error,
                                 png_error_fn, png_warning_fn);
  if (d.png == nullptr) throw std::runtime_error("PNGCodec: png_create_read_struct failed");
  d.info = png_create_info_struct(d.png);
  if (d.info == nullptr) throw std::runtime_error("PNGCodec: png_create_info_struct failed");
  // libpng reads ancillary chunks whole into memory, and a chunk over its
  // malloc limit only draws a warning before the allocation: a forged length
  // would reserve (and zero) what the file cannot back. The pixels need no
  // ancillary chunk but tRNS, so all others are read past, never held; the
  // limits bound what libpng still keeps.
  png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_user_limits(d.png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(d.png, kMaxChunkBytes);
  png_set_chunk_cache_max(d.png, kMaxAncillaryChunks);
  d.cursor = PNGReadCursor{data, static_cast<size_t>(length), 0};
  if (!read_header(&d)) throw_libpng_error(d.error);

  if (d.bit_depth != 8 ||
      d.row_bytes != static_cast<size_t>(d.width) * static_cast<size_t>(d.channels))
    throw std::runtime_error(
        fmt::format("PNGCodec: Unsupported sample depth {}", d.bit_depth));
  check_decoded_size("PNGCodec", d.width, d.height);

  // Grey and alpha has no layout of its own; RGBA keeps both.
  const ImageFormat layout =
      d.channels == 2 ? kImageFormatRGBA : channels_format(d.channels);
  const ImageFormat target = format == kImageFormatNative ? layout : format;
  const int width = static_cast<int>(d.width);
  const int height = static_cast<int>(d.height);
  Image<unsigned char> image(width, height, target, alignment);

  if (target == channels_format(d.channels)) {
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
      rows[y] = image.data() + static_cast<size_t>(y) * image.stride();
    if (!read_image(&d, rows.data())) throw_libpng_error(d.error);
    return image;
  }

  const RowConverter convert = find_converter(d.channels, target);
  if (convert == nullptr)
    throw std::runtime_error(
        fmt::format("PNGCodec: Unhandled format {}", static_cast<int>(target)));

  if (d.passes > 1) {
    // Interlaced passes fill in whole rows over and over, so the file's rows
    // are read in full before they are converted.
    std::vector<uint8_t> file_rows(d.row_bytes * static_cast<size_t>(height));
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
      rows[y] = file_rows.data() + d.row_bytes * static_cast<size_t>(y);
    if (!read_image(&d, rows.data())) throw_libpng_error(d.error);
    for (int y = 0; y < height; ++y)
      convert(rows[y], image.data() + static_cast<size_t>(y) * image.stride(),
              width);
    return image;
  }
  std::vector<uint8_t> row(d.row_bytes);
  if (!read_converted_rows(&d, row.data(), convert, image))
    throw_libpng_error(d.error);
  return image;
}

void PNGCodec::compress(const Image<unsigned char>& image, uint8_t** bytes,
                        uint64_t* size) {
  *bytes = nullptr;
  *size = 0;
  PNGEncoder e;
  e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e.error,
                                  png_error_fn, png_warning_fn);
  if (e.png == nullptr) throw std::runtime_error("PNGCodec: png_create_write_struct failed");
  e.info = png_create_info_struct(e.png);
  if (e.info == nullptr) throw std::runtime_error("PNGCodec: png_create_info_struct failed");

  // Half the raw samples, at least 64 KiB, so most images need no realloc.
  const int64_t half = int64_t{image.width()} * image.height() * image.channels() / 2;
  const size_t capacity = half > 65536 ? static_cast<size_t>(half) : 65536;
  e.buffer.data = static_cast<uint8_t*>(std::malloc(capacity));
  if (e.buffer.data == nullptr) throw std::bad_alloc();
  e.buffer.capacity = capacity;

  std::vector<png_bytep> rows(static_cast<size_t>(std::max(image.height(), 0)));
  for (size_t y = 0; y < rows.size(); ++y)
    rows[y] = const_cast<png_bytep>(image.data()) + y * static_cast<size_t>(image.stride());
  if (!write_image(&e, image, rows.data())) throw_libpng_error(e.error);

  *bytes = e.buffer.data;
  *size = e.buffer.written;
  e.buffer.data = nullptr;
}

bool write_png(const Image<unsigned char>& image, const std::string& path) {
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  PNGCodec::compress(image, &bytes, &size);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file.is_open()) {
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    file.close();
  }
  std::free(bytes);
  return !file.fail();
}

}  // namespace base
