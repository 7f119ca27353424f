/*
 * Decodes a JPEG XL file held in memory into an 8-bit image by running libjxl's event loop. The
 * complete input is handed over first, then each event prepares the next step: the basic info
 * gives the size and fixes the channel count, and the request for an output buffer allocates the
 * image and registers it with the library. Pixels arrive either straight in the image's rows or,
 * for a colour file wanted as grey, through a callback that reduces them. Red and blue are
 * exchanged last, once the library has finished writing.
 */
#include "base/image/jpegxl_codec.h"

#include <fmt/format.h>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "base/check_exception.h"
#include "base/image/image_decoding.h"
#include "base/logging.h"

// A refused library call: its own text in the message, logged, then thrown.
#define JXL_CALL(call)                                              \
  do {                                                              \
    if ((call) != JXL_DEC_SUCCESS) {                                \
      const std::string message = fmt::format("{} failed", #call);  \
      LOG(ERROR) << message;                                        \
      throw std::runtime_error(message);                            \
    }                                                               \
  } while (0)

namespace base {

namespace {

// Steps four bytes per pixel, so it only suits four-channel images; row padding stays as it is.
void swap_red_blue(Image<unsigned char>& image) {
  for (int y = 0; y < image.height(); ++y) {
    uint8_t* pixel = image.data() + static_cast<size_t>(y) * image.stride();
    for (int x = 0; x < image.width(); ++x, pixel += 4) std::swap(pixel[0], pixel[2]);
  }
}

// The library's callback for RGB pixels that become a grey image: `opaque`
// is that image, and the pixels lie within it.
void write_grey(void* opaque, size_t x, size_t y, size_t num_pixels, const void* pixels) {
  auto& image = *static_cast<Image<unsigned char>*>(opaque);
  const auto* in = static_cast<const uint8_t*>(pixels);
  // The library may deliver a row in several runs, so the run's own x is added; one grey byte per
  // pixel makes x a byte offset.
  uint8_t* out = image.data() + y * static_cast<size_t>(image.stride()) + x;
  for (size_t i = 0; i < num_pixels; ++i, in += 3) out[i] = grey_level(in[0], in[1], in[2]);
}

}  // namespace

Image<unsigned char> JPEGXLCodec::decompress(const uint8_t* data,
                                             uint64_t length,
                                             ImageFormat format,
                                             int alignment) {
  JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
  if (!decoder) throw std::runtime_error("JxlDecoderCreate failed");
  // Events have to be subscribed before the first JxlDecoderProcessInput call.
  JXL_CALL(JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE));

  JxlPixelFormat pixel_format{};
  pixel_format.num_channels = static_cast<uint32_t>(format_channels(format));
  pixel_format.data_type = JXL_TYPE_UINT8;
  pixel_format.endianness = JXL_NATIVE_ENDIAN;
  pixel_format.align = static_cast<size_t>(alignment);

  // The decoder reads from `data` during the loop, so the caller's buffer must stay valid until
  // this method returns.
  JXL_CALL(JxlDecoderSetInput(decoder.get(), data, static_cast<size_t>(length)));
  // Declares that no further bytes will follow, so a truncated file cannot leave the loop waiting
  // for input.
  JxlDecoderCloseInput(decoder.get());

  Image<unsigned char> image;
  JxlBasicInfo info{};
  // The library gives one channel only for grey files: colour files are
  // decoded as RGB and reduced to grey on the way into the image.
  bool reduce_to_grey = false;
  // A `break` below leaves only the switch and asks for the next event; the loop itself ends by
  // return or by exception.
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    switch (status) {
      case JXL_DEC_SUCCESS:
        // The library has no BGRA layout: it delivers R, G, B, A.
        if (format == kImageFormatBGRA) swap_red_blue(image);
        return image;
      case JXL_DEC_ERROR:
        BASE_CHECK(false && "Unhandled status code");
        break;
      case JXL_DEC_NEED_MORE_INPUT:
        BASE_CHECK(false && "Unhandled status code");
        break;
      case JXL_DEC_BASIC_INFO:
        JXL_CALL(JxlDecoderGetBasicInfo(decoder.get(), &info));
        check_decoded_size("JPEGXLCodec", info.xsize, info.ysize);
        // Must be settled before the buffer event, which passes pixel_format to the library. Asked
        // for grey, a three-colour file switches to 3 channels and the callback, while a
        // one-channel file keeps 1 and is written directly.
        reduce_to_grey = format == kImageFormatGrayscale && info.num_color_channels != 1;
        if (reduce_to_grey) pixel_format.num_channels = 3;
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        size_t buffer_size = 0;
        JXL_CALL(JxlDecoderImageOutBufferSize(decoder.get(), &pixel_format, &buffer_size));
        // True for the first frame, when the image is still empty. Later frames of an animation
        // find a matching image and overwrite it, so the last frame is the one returned.
        if (static_cast<int64_t>(image.width()) != info.xsize ||
            static_cast<int64_t>(image.height()) != info.ysize ||
            image.format() != format || image.alignment() != alignment) {
          image.clear();
          image = Image<unsigned char>(static_cast<int>(info.xsize),
                                       static_cast<int>(info.ysize), format,
                                       alignment);
        }
        if (reduce_to_grey) {
          JXL_CALL(JxlDecoderSetImageOutCallback(decoder.get(), &pixel_format, write_grey, &image));
          break;
        }
        // Compared only on the direct path: with the callback, buffer_size counts three channels
        // per pixel while the image holds one.
        BASE_CHECK(image.bytes() >= buffer_size);
        JXL_CALL(JxlDecoderSetImageOutBuffer(decoder.get(), &pixel_format, image.data(), image.bytes()));
        break;
      }
      case JXL_DEC_COLOR_ENCODING:
      case JXL_DEC_FULL_IMAGE:
        break;
      default:
        BASE_CHECK(false && "Unhandled status code");
    }
  }
}

}  // namespace base
