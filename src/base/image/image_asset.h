// Decoding an image asset by its file extension; shared by the asset
// manager and the asset cache, which differ only in how they spell the
// extension they pass.
#pragma once

#include <string>

#include "base/asset.h"
#include "base/image/image.h"
#include "base/image/image_format.h"
#include "base/image/raw_image.h"

namespace base {

// ".png" with PNGCodec, ".jpeg" or ".jpg" with JPEGCodec, compared exactly.
// Any other `extension` logs ERROR and throws std::runtime_error
// "Unsupported image format \"<extension>\"".
Image<unsigned char> decode_image_asset(const Asset& asset,
                                        const std::string& extension,
                                        ImageFormat format, int alignment);

// ".dng" with DNGCodec, compared exactly. Any other `extension` logs ERROR
// and throws std::runtime_error "Unsupported HDR image format
// \"<extension>\"".
RawImage<unsigned short> decode_raw_image_asset(const Asset& asset,
                                                const std::string& extension,
                                                int alignment);

}  // namespace base
