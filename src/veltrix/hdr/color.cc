#include "veltrix/hdr/color.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <vector>

#include "base/check_exception.h"
#include "base/image/image_format.h"
#include "base/parallel_fp.h"
#include "base/runtime.h"
#include "veltrix/hdr/fast_math.h"
#include "veltrix/hdr/image_shape.h"

namespace veltrix::hdr {
namespace {

constexpr int kToneGroup = 16;

// Per-row totals of the luminance pass.
struct RowTotals {
  float sum = 0.0f;
  float channels[3] = {0.0f, 0.0f, 0.0f};
  float min = 3.4028235e38f;
  float max = 1.1754944e-38f;
};

// The low 8 bits of the truncated quotient; 0 where it is not a number.
unsigned char quotient_byte(float quotient) {
  if (!(quotient >= -2147483648.0f && quotient < 2147483648.0f)) return 0;
  return static_cast<unsigned char>(static_cast<int>(quotient) & 0xff);
}

}  // namespace

void rgb_to_luminance_tbb(const base::Image<float>* rgb, base::Image<float>* luminance,
                          float* means, float* min_luminance, float* max_luminance, float* sum) {
  const int w = rgb->width(), h = rgb->height();
  reshape_image(luminance, w, h, base::kImageFormatGrayscale, 256);
  std::vector<RowTotals> rows(h);
  if (h > 0) {
    const int grain = base::grain_size(h, 2);
    base::run_parallel_fp([&](tbb::task_group_context& context) {
      tbb::parallel_for(
          tbb::blocked_range<int>(0, h, grain),
          [&](const tbb::blocked_range<int>& range) {
            for (int y = range.begin(); y != range.end(); ++y) {
              const float* in = rgb->data() + static_cast<size_t>(y) * rgb->stride();
              float* out = luminance->data() + static_cast<size_t>(y) * luminance->stride();
              RowTotals& t = rows[y];
              for (int x = 0; x < w; ++x) {
                const float r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
                const float l = std::fma(b, 0.0721f, std::fma(g, 0.7154f, r * 0.2125f));
                out[x] = l;
                t.max = std::fmax(l, t.max);
                t.min = std::fmin(l, t.min);
                t.sum += l;
                t.channels[0] += r;
                t.channels[1] += g;
                t.channels[2] += b;
              }
            }
          },
          tbb::auto_partitioner(), context);
    });
  }
  for (const RowTotals& t : rows) {
    *max_luminance = std::fmax(t.max, *max_luminance);
    *min_luminance = std::fmin(t.min, *min_luminance);
    *sum += t.sum;
    for (int c = 0; c < 3; ++c) means[c] += t.channels[c];
  }
  const float pixels = static_cast<float>(w * h);
  *sum /= pixels;
  for (int c = 0; c < 3; ++c) means[c] /= pixels;
}

void colour_hdr_to_sdr_row(const float* luminance, const float* means, const float* rgb,
                           int width, unsigned char* out, float mean_luminance,
                           float intensity_factor, float contrast, float light_adaptation,
                           float chromatic_adaptation) {
  const float ca = chromatic_adaptation, la = light_adaptation;
  const float rest = 1.0f - ca;
  float global_group[3], global_tail[3];
  for (int c = 0; c < 3; ++c) {
    global_group[c] = std::fma(ca, means[c], rest * mean_luminance);
    global_tail[c] = std::fma(rest, mean_luminance, ca * means[c]);
  }
  const int grouped = width - width % kToneGroup;
  for (int x = 0; x < width; ++x) {
    const float* global = x < grouped ? global_group : global_tail;
    const float l = luminance[x];
    for (int c = 0; c < 3; ++c) {
      const float i = rgb[3 * x + c];
      const float local = ca * i + rest * l;
      const float adaptation = global[c] + la * (local - global[c]);
      const float denominator = fast_pow_add(intensity_factor * adaptation, contrast, i);
      out[3 * x + c] = quotient_byte((i * 255.0f) / denominator);
    }
  }
}

void colour_hdr_to_sdr_tbb(base::Image<float>* rgb, const base::Image<float>* luminance,
                           float intensity, float contrast, float light_adaptation,
                           float chromatic_adaptation, float* means,
                           const float* min_luminance, const float* max_luminance,
                           const float* mean_luminance, base::Image<unsigned char>* out) {
  VELTRIX_CHECK(rgb->channels() == 3);
  const float k = std::exp(-intensity);
  const int w = rgb->width(), h = rgb->height();
  reshape_image(out, w, h, base::kImageFormatRGB, 256);
  if (!(contrast > 0.0f)) {
    const float ln_max = std::log(*max_luminance);
    const float ratio =
        (ln_max - std::log(*mean_luminance)) / (ln_max - std::log(*min_luminance));
    contrast = std::fma(std::pow(ratio, 1.4f), 0.7f, 0.3f);
  }
  if (h == 0) return;
  base::run_parallel_fp([&](tbb::task_group_context& context) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, h, 1),
        [&](const tbb::blocked_range<int>& range) {
          for (int y = range.begin(); y != range.end(); ++y)
            colour_hdr_to_sdr_row(
                luminance->data() + static_cast<size_t>(y) * luminance->stride(), means,
                rgb->data() + static_cast<size_t>(y) * rgb->stride(), w,
                out->data() + static_cast<size_t>(y) * out->stride(), *mean_luminance, k,
                contrast, light_adaptation, chromatic_adaptation);
        },
        tbb::auto_partitioner(), context);
  });
}

}  // namespace veltrix::hdr
