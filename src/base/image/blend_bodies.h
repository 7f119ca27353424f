// The bodies of blend: the plain portable body (generic), and the
// instruction-set family: the twins (the portable bodies and oracles),
// Advanced SIMD, half precision and AVX2.
#pragma once

#include <array>
#include <functional>

#include "base/image/blend.h"

namespace base {

using BlendPixel = std::array<float, 4>;

// The plain portable body, which blend() takes.
namespace generic {
// B(backdrop, source) of one channel for every mode but hue, with x the
// pixel's value and c the colour's; every body computes it this way.
float blend_channel(BlendMode mode, bool foreground, float x, float c);
// Portable body over `rows`: x = byte / 255, the mix x (1 - a) + B a.
// Fails a check for a mode outside 0..5 before any pixel changes; no format
// check.
void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           RowRange rows, std::array<float, 4> colour);
// The W3C hue blend of the colour components (ordered SetSat, ClipColor)
// with the source's alpha.
BlendPixel blend_hue(const BlendPixel& backdrop, const BlendPixel& source);
// Calls `fn(colour, pixel)` for each pixel of `rows` and mixes its result
// over the pixel with the colour's alpha.
void blend_pixels(Image<unsigned char>& image,
                  const std::function<BlendPixel(const BlendPixel&, const BlendPixel&)>& fn,
                  RowRange rows, std::array<float, 4> colour);
}  // namespace generic

using BlendRows = void (*)(Image<unsigned char>& image, BlendMode mode,
                          BlendColorMode color_mode, RowRange rows, std::array<float, 4> colour);

// One instruction set's body and its name.
struct BlendBody {
  BlendRows blend;
  const char* name;
};

// The body for the running processor: half precision on aarch64 where the
// processor has it, else Advanced SIMD; AVX2 on x86_64; the twin elsewhere.
BlendBody blend_body();

// Any processor.
namespace twin {
// The scalar reading of neon::blend, byte for byte.
void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           RowRange rows, std::array<float, 4> colour);
void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           std::array<float, 4> colour);
// The twin of neonfp16::blend (rows form).
void blend_fp16(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
                RowRange rows, std::array<float, 4> colour);
}  // namespace twin

#if defined(__aarch64__)
// Any aarch64 processor.
namespace neon {
// Blocks of 8 pixels: x = byte x (1/255 rounded), the mix x + (B - x) a,
// the block hue. Rows are blended up to the last whole block, which may
// rewrite row padding, but never past a row's stride. Checks the colour
// mode, then the mode, then the format (base::CheckException).
void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           RowRange rows, std::array<float, 4> colour);
void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           std::array<float, 4> colour);
}  // namespace neon

// Only when has_armv8_fp16.
namespace neonfp16 {
// neon::blend in half precision: the colour rounded to binary16 once, the
// reciprocal 0x1C04, the hue weights 0x34CD, 0x38B8, 0x2F0A, every step
// rounded to binary16, conversion toward zero to unsigned. Same checks,
// paths and blocks.
void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           RowRange rows, std::array<float, 4> colour);
void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           std::array<float, 4> colour);
}  // namespace neonfp16
#endif

#if defined(__x86_64__)
// Any x86_64 processor (the build's own level).
namespace avx2 {
// twin::blend's bytes, blocks of 8 pixels as four float planes; the
// twin's pixels per row (padding included while whole blocks fit the
// stride). Same checks.
void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           RowRange rows, std::array<float, 4> colour);
}  // namespace avx2
#endif

}  // namespace base
