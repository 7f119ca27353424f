// What the image decoders share: the largest picture they build and the grey
// level they give colour pixels.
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

// The grey level of an 8-bit colour: (9798 R + 19235 G + 3735 B) >> 15. The
// weights sum to 32768, so a grey colour (R = G = B) keeps its level.
inline uint8_t grey_level(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>((9798u * r + 19235u * g + 3735u * b) >> 15);
}

}  // namespace base
