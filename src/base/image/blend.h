// Blending one constant colour over every pixel of an RGBA image, in place,
// in six modes of W3C Compositing and Blending Level 1.
#pragma once

#include <array>
#include <cstdint>

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

enum BlendMode : int32_t {
  kBlendModeColorDodge = 0,
  kBlendModeHardLight = 1,
  kBlendModeHue = 2,
  kBlendModeLighten = 3,
  kBlendModeOverlay = 4,
  kBlendModeScreen = 5,
};

// Whether the colour lies below the image (background: the colour is the
// backdrop) or above it (foreground: the pixel is the backdrop).
enum BlendColorMode : int32_t {
  kBlendColorBackground = 0,
  kBlendColorForeground = 1,
};

// "color-dodge", "hard-light", "hue", "lighten", "overlay" or "screen";
// fails a check (base::CheckException) for any other value.
const char* to_string(BlendMode mode);
// "background" or "foreground"; fails a check for any other value.
const char* to_string(BlendColorMode mode);

// Blends `colour` (R, G, B, alpha; alpha is both the colour's alpha sample
// and the opacity of the mix) over every pixel on the portable body. Fails
// a check for a non-RGBA image or a mode outside 0..5, image unchanged; a
// colour mode other than background blends as foreground.
void blend(Image<unsigned char>& image, std::array<float, 4> colour, BlendMode mode,
           BlendColorMode color_mode);

// blend() on the fast body; may differ from blend() by one code value in
// single channels. Also fails a check for a colour mode other than 0 or 1
// (before the mode, which comes before the format).
void blend_fast(Image<unsigned char>& image, std::array<float, 4> colour, BlendMode mode,
                BlendColorMode color_mode);

// blend_fast() in row bands on the task arena's workers, the same bytes;
// the caller's floating-point control register is restored afterwards.
// With no rows nothing is blended and only the format is checked.
void blend_tbb(Image<unsigned char>& image, std::array<float, 4> colour, BlendMode mode,
               BlendColorMode color_mode);

// The fast body over `rows` (inside the image, not checked); no format
// check of its own before the body's.
void blend_rows(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
                RowRange rows, std::array<float, 4> colour);

}  // namespace base
