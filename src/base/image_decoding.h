// What the image decoders share: the largest picture they build.
#pragma once

#include <cstdint>

namespace base {

// The most pixels a decoder builds an image for: 2^28, a 16384 x 16384
// picture (1 GiB as RGBA), beyond any image the benchmark's callers use.
inline constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 28;

// Throws std::runtime_error "<codec>: Image too large (<width> x <height>
// pixels, at most <kMaxDecodedPixels>)" when width x height (formed in 64
// bits) exceeds kMaxDecodedPixels; a picture of exactly that many passes.
// Decoders call it on the header's size, before any pixel is allocated.
void check_decoded_size(const char* codec, uint64_t width, uint64_t height);

}  // namespace base
