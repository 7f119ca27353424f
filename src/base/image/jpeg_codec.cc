#include "base/image/jpeg_codec.h"

#include <fmt/format.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "base/image/image_decoding.h"
#include "base/logging.h"

// libjpeg's standard error manager ends the process on a fatal error. The
// manager here logs the library's text and jumps back to a recovery point
// set in a small function that holds no C++ objects, so no destructor is
// skipped; the exception is thrown after that function returned.

namespace base {

namespace {

struct JPEGErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JPEGErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  {
    LOG(ERROR) << err->message;
  }
  longjmp(err->jump, 1);
}

void install_error_manager(JPEGErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = error_exit;
  err->message[0] = '\0';
}

// Two bytes of end-of-image marker, fed when the input has run out.
const JOCTET kEndOfInput[2] = {0xFF, JPEG_EOI};

struct JPEGMemorySource {
  jpeg_source_mgr pub;
  const uint8_t* data;
  size_t size;
  size_t handed;
};

void init_source(j_decompress_ptr cinfo) { cinfo->src->bytes_in_buffer = 0; }

boolean fill_input_buffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JPEGMemorySource*>(cinfo->src);
  if (src->handed < src->size) {
    src->pub.next_input_byte = src->data + src->handed;
    src->pub.bytes_in_buffer = src->size - src->handed;
    src->handed = src->size;
  } else {
    cinfo->err->msg_code = JWRN_JPEG_EOF;
    (*cinfo->err->emit_message)(reinterpret_cast<j_common_ptr>(cinfo), -1);
    src->pub.next_input_byte = kEndOfInput;
    src->pub.bytes_in_buffer = sizeof(kEndOfInput);
  }
  return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  size_t n = static_cast<size_t>(count);
  while (n > src->bytes_in_buffer) {
    n -= src->bytes_in_buffer;
    (*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += n;
  src->bytes_in_buffer -= n;
}

void term_source(j_decompress_ptr) {}

struct JPEGMemoryDestination {
  jpeg_destination_mgr pub;
  size_t capacity;
  size_t written;
  uint8_t* buffer;
};

void init_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JPEGMemoryDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->capacity;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JPEGMemoryDestination*>(cinfo->dest);
  const size_t old_capacity = dest->capacity;
  const size_t capacity = old_capacity * 2;
  auto* moved = static_cast<uint8_t*>(std::realloc(dest->buffer, capacity));
  if (moved == nullptr) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->msg_parm.i[0] = 0;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }
  dest->buffer = moved;
  dest->pub.next_output_byte = moved + old_capacity;
  dest->pub.free_in_buffer = capacity - old_capacity;
  dest->capacity = capacity;
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JPEGMemoryDestination*>(cinfo->dest);
  dest->written = dest->capacity - dest->pub.free_in_buffer;
}

// One decode's library state; the destructor destroys the decompressor.
struct JPEGDecoder {
  jpeg_decompress_struct cinfo{};
  JPEGErrorManager err{};
  JPEGMemorySource source{};
  bool created = false;

  ~JPEGDecoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool read_header(JPEGDecoder* d) {
  if (setjmp(d->err.jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  d->cinfo.src = &d->source.pub;
  d->source.pub.init_source = init_source;
  d->source.pub.fill_input_buffer = fill_input_buffer;
  d->source.pub.skip_input_data = skip_input_data;
  d->source.pub.resync_to_restart = jpeg_resync_to_restart;
  d->source.pub.term_source = term_source;
  d->source.pub.next_input_byte = nullptr;
  d->source.pub.bytes_in_buffer = 0;
  d->source.handed = 0;
  jpeg_read_header(&d->cinfo, TRUE);
  return true;
}

bool start_decompress(JPEGDecoder* d, J_COLOR_SPACE out_color_space) {
  if (setjmp(d->err.jump)) return false;
  d->cinfo.out_color_space = out_color_space;
  jpeg_start_decompress(&d->cinfo);
  return true;
}

// Every 8 x 8 block of the full-resolution component costs at least one bit
// of Huffman code (its DC difference), so a Huffman-coded file holds at most
// 64 x 8 pixels per byte, headers included. A header that declares more
// belongs to a file cut short, whose missing rows the library would make up
// at full cost. Arithmetic coding has no such floor: there only the pixel
// limit applies.
constexpr uint64_t kMaxPixelsPerByte = 64 * 8;

// Refuses a declared size no caller can use or the input cannot hold.
void check_declared_size(const jpeg_decompress_struct& cinfo, uint64_t length) {
  check_decoded_size("JPEGCodec", cinfo.image_width, cinfo.image_height);
  const uint64_t pixels = uint64_t{cinfo.image_width} * cinfo.image_height;
  if (!cinfo.arith_code && pixels / kMaxPixelsPerByte > length)
    throw std::runtime_error(fmt::format(
        "JPEGCodec: {} x {} pixels cannot be coded in {} bytes",
        cinfo.image_width, cinfo.image_height, length));
}

// Scanlines straight into the image's rows.
bool read_rows(JPEGDecoder* d, Image<unsigned char>* image) {
  if (setjmp(d->err.jump)) return false;
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    JSAMPROW row = image->data() + static_cast<size_t>(image->stride()) *
                                       d->cinfo.output_scanline;
    jpeg_read_scanlines(&d->cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d->cinfo);
  return true;
}

// RGB scanlines through a library-owned row, reduced to grey.
bool read_grey_rows(JPEGDecoder* d, Image<unsigned char>* image) {
  if (setjmp(d->err.jump)) return false;
  JSAMPARRAY buffer = (*d->cinfo.mem->alloc_sarray)(
      reinterpret_cast<j_common_ptr>(&d->cinfo), JPOOL_IMAGE,
      d->cinfo.output_width * d->cinfo.output_components, 1);
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    jpeg_read_scanlines(&d->cinfo, buffer, 1);
    const JSAMPLE* in = buffer[0];
    uint8_t* out = image->data() + static_cast<size_t>(image->stride()) *
                                       (d->cinfo.output_scanline - 1);
    for (JDIMENSION x = 0; x < d->cinfo.output_width; ++x, in += 3)
      out[x] = grey_level(in[0], in[1], in[2]);
  }
  jpeg_finish_decompress(&d->cinfo);
  return true;
}

// One encode's library state; the destructor destroys the compressor and
// frees a buffer that was not handed out.
struct JPEGEncoder {
  jpeg_compress_struct cinfo{};
  JPEGErrorManager err{};
  JPEGMemoryDestination dest{};
  bool created = false;

  ~JPEGEncoder() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(dest.buffer);
  }
};

bool run_compress(JPEGEncoder* e, const Image<unsigned char>& image,
                  J_COLOR_SPACE in_color_space, int quality) {
  if (setjmp(e->err.jump)) return false;
  jpeg_create_compress(&e->cinfo);
  e->created = true;
  e->cinfo.dest = &e->dest.pub;
  e->dest.pub.init_destination = init_destination;
  e->dest.pub.empty_output_buffer = empty_output_buffer;
  e->dest.pub.term_destination = term_destination;
  e->cinfo.image_width = static_cast<JDIMENSION>(image.width());
  e->cinfo.image_height = static_cast<JDIMENSION>(image.height());
  e->cinfo.input_components = image.channels();
  e->cinfo.in_color_space = in_color_space;
  jpeg_set_defaults(&e->cinfo);
  jpeg_set_quality(&e->cinfo, quality, TRUE);
  jpeg_start_compress(&e->cinfo, TRUE);
  while (e->cinfo.next_scanline < e->cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.data()) +
                   static_cast<size_t>(image.stride()) * e->cinfo.next_scanline;
    jpeg_write_scanlines(&e->cinfo, &row, 1);
  }
  jpeg_finish_compress(&e->cinfo);
  return true;
}

[[noreturn]] void throw_libjpeg_error(const JPEGErrorManager& err) {
  throw std::runtime_error(fmt::format("JPEGCodec: {}", err.message));
}

}  // namespace

Image<unsigned char> JPEGCodec::decompress(const uint8_t* data,
                                           uint64_t length, ImageFormat format,
                                           int alignment) {
  const ImageFormat target = format == kImageFormatNative ? kImageFormatRGB : format;
  J_COLOR_SPACE out_color_space = JCS_RGB;
  if (target == kImageFormatRGBA) out_color_space = JCS_EXT_RGBA;
  if (target == kImageFormatBGRA) out_color_space = JCS_EXT_BGRA;

  JPEGDecoder d;
  install_error_manager(&d.err);
  d.cinfo.err = &d.err.pub;
  d.source.data = data;
  d.source.size = static_cast<size_t>(length);
  if (!read_header(&d)) throw_libjpeg_error(d.err);
  check_declared_size(d.cinfo, length);
  if (!start_decompress(&d, out_color_space)) throw_libjpeg_error(d.err);

  Image<unsigned char> image(static_cast<int>(d.cinfo.output_width),
                             static_cast<int>(d.cinfo.output_height), target,
                             alignment);
  const bool ok = target == kImageFormatGrayscale ? read_grey_rows(&d, &image)
                                                  : read_rows(&d, &image);
  if (!ok) throw_libjpeg_error(d.err);
  return image;
}

void JPEGCodec::compress(const Image<unsigned char>& image, uint8_t** bytes,
                         uint64_t* size, int quality) {
  *bytes = nullptr;
  *size = 0;
  J_COLOR_SPACE in_color_space = JCS_UNKNOWN;
  switch (image.format()) {
    case kImageFormatGrayscale:
      in_color_space = JCS_GRAYSCALE;
      break;
    case kImageFormatRGB:
      in_color_space = JCS_RGB;
      break;
    case kImageFormatRGBA:
      in_color_space = JCS_EXT_RGBA;
      break;
    case kImageFormatBGRA:
      in_color_space = JCS_EXT_BGRA;
      break;
    default:
      break;
  }

  JPEGEncoder e;
  install_error_manager(&e.err);
  e.cinfo.err = &e.err.pub;
  // A tenth of the raw samples, at least 64 KiB; doubled when full.
  const int64_t tenth = int64_t{image.width()} * image.height() * image.channels() / 10;
  e.dest.capacity = tenth > 65536 ? static_cast<size_t>(tenth) : 65536;
  e.dest.buffer = static_cast<uint8_t*>(std::malloc(e.dest.capacity));
  if (e.dest.buffer == nullptr) throw std::bad_alloc();
  if (!run_compress(&e, image, in_color_space, quality)) throw_libjpeg_error(e.err);

  *bytes = e.dest.buffer;
  *size = e.dest.written;
  e.dest.buffer = nullptr;
}

}  // namespace base
