// Whole RGBA images to BC7 data and back: 16 bytes per 4x4 block, blocks in
// row-major block order, no header and no padding.
#pragma once

#include <cstdint>

#include "base/image/image.h"

namespace codecs {

// Encodes a 4-channel image whose width and height are multiples of 4 (rows
// may be padded: stride above width * 4). On return *data holds
// (width / 4) * (height / 4) * 16 bytes from base::detail::alloc, owned by
// the caller (base::free), and *size that byte count. Block rows are spread
// over the calling task arena's threads; the bytes do not depend on the
// thread count. A width, height or channel count out of line fails its
// check (veltrix::CheckException) before anything is allocated.
void bc7_encode_tbb(base::Image<unsigned char>& img, uint8_t** data, uint64_t* size);

// Decodes (width / 4) * (height / 4) blocks from `data` into a width x
// height RGBA image with row alignment 1. `size` is the byte count of
// `data` and must cover every block. A block in the reserved mode decodes
// to transparent black. A width or height that is not a multiple of 4, a
// channel count other than 4 or a short `size` fails its check
// (veltrix::CheckException) before anything is allocated.
base::Image<unsigned char> bc7_decode_image(const uint8_t* data, uint64_t size, int width, int height,
                                            int channels);

}  // namespace codecs
