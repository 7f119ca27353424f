// RGBA textures cut from photo files (JPEG or PNG), for the texture codecs'
// tests and benchmarks on real content. The photos come from the
// mate-backgrounds package (scripts/install-deps installs it).
#pragma once

#include <string>

#include "base/image/image.h"

namespace datagen {

// Where mate-backgrounds installs its photos, with a trailing slash.
inline constexpr char kPhotoDirectory[] = "/usr/share/backgrounds/mate/";

// The width x height area whose top-left pixel is (x, y) of the photo at
// `path`, decoded by the file's signature (PNG, otherwise JPEG) with
// base::PNGCodec or base::JPEGCodec, as an RGBA texture with rows width * 4
// bytes apart. Photos without alpha get alpha 255. Throws std::runtime_error
// when the file cannot be read or decoded, or the area is empty or not inside
// the photo.
base::Image<unsigned char> crop_photo(const std::string& path, int x, int y, int width, int height);

}  // namespace datagen
