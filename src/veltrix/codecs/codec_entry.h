// The codec entry points of the asset-compression workload: each runs one
// encoder and wraps its output in a CodecResult named by the caller.
// Whatever an encoder throws passes through unchanged and no result (and no
// buffer) is left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/image/image.h"
#include "veltrix/codecs/codec_result.h"

namespace codecs {

// ASTC 6x6 over astc_encode_tbb: format 1, the texture's width, height and
// channel count, `size` bytes of block data.
CodecResult encode_astc_tbb(base::Image<unsigned char>& image, const std::string& name);

// BC7 over bc7_encode_tbb: format 2, the texture's width, height and channel
// count, `size` bytes of block data. bc7_init must have run once before.
CodecResult encode_bc7_tbb(base::Image<unsigned char>& image, const std::string& name);

// Draco over draco_encode_obj, from the text of one OBJ file: format 4,
// `size` bytes of Draco data; width, height and channels stay 0.
CodecResult encode_draco(const uint8_t* bytes, size_t length, const std::string& name);

// Fills the BC7 encoder's lookup tables. Must finish before the first BC7
// encoding starts; calling it again is harmless.
void bc7_init();

}  // namespace codecs
