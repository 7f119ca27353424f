#include "base/image/image_decoding.h"

#include <fmt/format.h>

#include <stdexcept>

namespace base {

void check_decoded_size(const char* codec, uint64_t width, uint64_t height) {
  // Dividing keeps any two 64-bit sides from overflowing the product.
  if (width != 0 && height > kMaxDecodedPixels / width)
    throw std::runtime_error(fmt::format("{}: Image too large ({} x {} pixels, at most {})",
                                         codec, width, height, kMaxDecodedPixels));
}

}  // namespace base
