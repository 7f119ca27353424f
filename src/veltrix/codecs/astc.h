// Whole RGBA images to ASTC data and back through the astcenc library:
// 2-D 6x6 blocks of 16 bytes, linear LDR profile, quality 60, no header.
#pragma once

#include <cstdint>

#include "base/image/image.h"

namespace codecs {

// Encodes a 4-channel image with packed rows (stride width * 4). On return
// *data holds ceil(width / 6) * ceil(height / 6) * 16 bytes from
// base::detail::alloc, owned by the caller (base::free), and *size that byte
// count. One compression is shared by every thread of the calling task
// arena; the bytes do not depend on the thread count. Throws
// std::runtime_error for another channel count or padded rows (before
// anything is allocated), and "astcenc_<call>() failed: <status>" when the
// library refuses; nothing is returned then.
void astc_encode_tbb(base::Image<unsigned char>& image, uint8_t** data, uint64_t* size);

// Decodes `size` bytes of ASTC data into a width x height RGBA image with
// row alignment 1, on the calling thread. Throws std::runtime_error
// "astcenc_<call>() failed: <status>" when the library refuses, for example
// when `size` does not cover every block; no image is left behind then.
base::Image<unsigned char> astc_decode_image(const uint8_t* data, uint64_t size, int width, int height);

}  // namespace codecs
