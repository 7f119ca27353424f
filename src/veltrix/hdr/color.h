// Luminance statistics of a radiance image and the global and local
// adaptation tone mapping into 8-bit RGB.
#pragma once

#include "base/image/image.h"

namespace veltrix::hdr {

// Fills `luminance` (reshaped to the radiance size, grey, alignment 256)
// with L = 0.0721 B + 0.7154 G + 0.2125 R per pixel; folds the range into
// *min_luminance and *max_luminance (NaN ignored), which keep their
// starting values as bounds; adds the luminance and channel totals to
// *sum and means[0..2], then divides them by the pixel count. Totals are
// formed per row and added in row order, so they do not depend on the
// thread count.
void rgb_to_luminance_tbb(const base::Image<float>* rgb, base::Image<float>* luminance,
                          float* means, float* min_luminance, float* max_luminance, float* sum);

// One row: for each pixel and channel, 255 I / (I + |k A|^contrast), A the
// blend of global (channel mean, mean luminance) and local (pixel,
// luminance) adaptation; the quotient truncated, its low 8 bits stored (0
// for 0 / 0). Pixels in whole groups of 16 form the global adaptation with
// the fused multiply-add on the channel-mean product, the rest on the
// luminance product.
void colour_hdr_to_sdr_row(const float* luminance, const float* means, const float* rgb,
                           int width, unsigned char* out, float mean_luminance,
                           float intensity_factor, float contrast, float light_adaptation,
                           float chromatic_adaptation);

// Tone-maps `rgb` into `out` (reshaped to the same size, RGB, alignment
// 256) with k = e^-intensity. A contrast that is not above 0 becomes
// 0.3 + 0.7 ((ln max - ln mean) / (ln max - ln min))^1.4. A radiance image
// without three channels fails the check "rgb->channels() == 3".
void colour_hdr_to_sdr_tbb(base::Image<float>* rgb, const base::Image<float>* luminance,
                           float intensity, float contrast, float light_adaptation,
                           float chromatic_adaptation, float* means,
                           const float* min_luminance, const float* max_luminance,
                           const float* mean_luminance, base::Image<unsigned char>* out);

}  // namespace veltrix::hdr
