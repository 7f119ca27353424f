/*
 * Encodes a whole image as an 8-bit RGBA PNG and streams it to a file. open() must succeed before
 * write_image(), which builds a table of row pointers, converting floats into a buffer of its own,
 * and then runs libpng. libpng sends its bytes back through the stream callbacks. An error in
 * libpng or the stream jumps to one recovery point, which frees the libpng structures and discards
 * the file.
 */
#include "kits/cycles/image_io/png_image_output.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "kits/cycles/image_io/stub.h"

namespace ccl {
namespace {

void on_error(png_structp png, png_const_charp message) {
  std::fprintf(stderr, "%s\n", message);
  // Back to write_image's recovery point; returning would make libpng abort.
  std::longjmp(png_jmpbuf(png), 1);
}

void on_warning(png_structp, png_const_charp message) { std::fprintf(stderr, "%s\n", message); }

uint8_t float_to_byte(float value) {
  // NaN fails both comparisons below and would reach the cast, where the conversion is undefined.
  // An ordinary value such as 0.5 scales to 127.5 and becomes 127.
  if (std::isnan(value)) return 0;
  const float scaled = value * 255.0f;
  if (scaled <= 0.0f) return 0;
  if (scaled >= 255.0f) return 255;
  return static_cast<uint8_t>(scaled);
}

}  // namespace

PNGImageOutput::PNGImageOutput() = default;

PNGImageOutput::~PNGImageOutput() {
  if (file_.is_open()) file_.close();
}

const char* PNGImageOutput::format_name() const { return "png"; }

bool PNGImageOutput::supports(std::string_view feature) const { return feature == "alpha"; }

bool PNGImageOutput::open(const std::string& name, const ImageSpec& spec) {
  spec_ = spec;
  filename_ = name;
  // A writer can be reused: a file still open from an earlier call is closed before the new one is
  // opened.
  if (file_.is_open()) file_.close();
  file_.clear();
  file_.open(name, std::ios::binary | std::ios::out | std::ios::trunc);
  return file_.is_open() && file_.good();
}

bool PNGImageOutput::close() {
  if (file_.is_open()) file_.close();
  return true;
}

struct PNGStreamCallbacks {
  static void write(png_structp png, png_bytep bytes, size_t length) {
    auto* self = static_cast<PNGImageOutput*>(png_get_io_ptr(png));
    // The stream does not throw by default, so its state has to be tested after the write.
    self->file_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    // A short write must not end in a truncated file reported as written.
    if (!self->file_) png_error(png, "Writing the PNG file failed");
  }
  static void flush(png_structp png) { static_cast<PNGImageOutput*>(png_get_io_ptr(png))->file_.flush(); }
};

void PNGImageOutput::discard_file() {
  // Closing first also means a further write_image() returns false until open() is called again.
  file_.close();
  // Only a regular file is ours to drop; a device or pipe stays.
  std::error_code error;
  if (std::filesystem::is_regular_file(filename_, error)) std::filesystem::remove(filename_, error);
}

bool PNGImageOutput::write_image(TypeDesc format, const void* data, stride_t xstride, stride_t ystride, stride_t) {
  if (!file_.is_open() || !data) return false;
  // The rows handed to libpng hold width x 4 bytes; any other channel count
  // would make it read past them.
  if (!CCL_CHECK_LINE(spec_.nchannels == 4)) return false;
  const int width = spec_.width;
  const int height = spec_.height;
  // The automatic pixel stride comes from the spec's format, not the format argument, so a caller
  // whose two formats differ must pass strides. For a FLOAT spec 2 pixels wide, x is 16 bytes and
  // y is 32.
  if (xstride == AutoStride) xstride = static_cast<stride_t>(spec_.pixel_bytes());
  if (ystride == AutoStride) ystride = xstride * width;

  // Everything with a destructor is made before the recovery point, so the
  // jump back skips no C++ object's lifetime.
  const auto* pixels = static_cast<const uint8_t*>(data);
  // Zero or negative sizes become empty tables here; png_set_IHDR later rejects such dimensions
  // through the error path.
  const size_t rows = height > 0 ? static_cast<size_t>(height) : 0;
  const size_t row_bytes = width > 0 ? static_cast<size_t>(width) * 4 : 0;
  std::vector<uint8_t> converted;
  std::vector<png_bytep> row_pointers(rows);
  if (format.basetype == TypeDesc::FLOAT) {
    converted.resize(rows * row_bytes);
    for (size_t r = 0; r < rows; ++r) {
      // The signed cast lets a negative stride walk upwards: with ystride -32, row 1 starts 32
      // bytes before data.
      const uint8_t* row = pixels + static_cast<stride_t>(r) * ystride;
      uint8_t* out = converted.data() + r * row_bytes;
      for (size_t x = 0; x < row_bytes / 4; ++x) {
        for (size_t c = 0; c < 4; ++c) {
          float value;
          // Copying the bytes avoids any alignment demand on the caller's pixels and strides.
          std::memcpy(&value, row + static_cast<stride_t>(x) * xstride + static_cast<stride_t>(c * sizeof(float)),
                      sizeof value);
          out[x * 4 + c] = float_to_byte(value);
        }
      }
      row_pointers[r] = out;
    }
  } else {
    for (size_t r = 0; r < rows; ++r) {
      // libpng's row type is not const, but writing only reads the rows.
      row_pointers[r] = const_cast<png_bytep>(pixels + static_cast<stride_t>(r) * ystride);
    }
  }

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!png) {
    discard_file();
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    discard_file();
    return false;
  }
  // libpng errors raised below return here with a nonzero value. It must be set before the first
  // libpng call that can fail this way.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    discard_file();
    return false;
  }
  png_set_write_fn(png, this, PNGStreamCallbacks::write, PNGStreamCallbacks::flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, row_pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace ccl
