/*
 * Turns the raw output of three encoders into CodecResult values. Each encoding entry point fills
 * in the format code and the name first, plus the image dimensions for a texture, and then lets
 * the encoder write its buffer and byte count straight into the same result.
 */
#include "veltrix/codecs/codec_entry.h"

#include "veltrix/codecs/astc.h"
#include "veltrix/codecs/bc7_fit.h"
#include "veltrix/codecs/bcn.h"
#include "veltrix/codecs/draco_mesh.h"

namespace codecs {
namespace {

// The name is copied before the encoder runs: once it has handed over its
// buffer nothing may throw, or the buffer would be lost.
CodecResult start_result(CodecFormat format, const std::string& name) {
  CodecResult result;
  result.format = format;
  result.name = name;
  return result;
}

CodecResult start_texture_result(CodecFormat format, const std::string& name,
                                 const base::Image<unsigned char>& image) {
  CodecResult result = start_result(format, name);
  result.width = image.width();
  result.height = image.height();
  result.channels = image.channels();
  return result;
}

}  // namespace

CodecResult encode_astc_tbb(base::Image<unsigned char>& image, const std::string& name) {
  CodecResult result = start_texture_result(kCodecFormatASTC, name, image);
  // After this call only the return is left. It builds the result in place or moves it, and
  // neither can throw, so the new buffer always reaches the caller.
  astc_encode_tbb(image, &result.data, &result.size);
  return result;
}

CodecResult encode_bc7_tbb(base::Image<unsigned char>& image, const std::string& name) {
  CodecResult result = start_texture_result(kCodecFormatBC7, name, image);
  bc7_encode_tbb(image, &result.data, &result.size);
  return result;
}

CodecResult encode_draco(const uint8_t* bytes, size_t length, const std::string& name) {
  CodecResult result = start_result(kCodecFormatDraco, name);
  draco_encode_obj(bytes, length, &result.data, &result.size);
  return result;
}

void bc7_init() { bc7_init_encoder_tables(); }

}  // namespace codecs
