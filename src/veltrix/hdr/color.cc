/*
 * Turns a radiance image into a luminance image with its statistics, then uses both to produce
 * 8-bit RGB. The luminance pass has to run first, because its range, channel means and mean
 * luminance are inputs of the tone mapping. Both passes hand whole rows to parallel tasks, and the
 * per-row arithmetic comes from the function table that hdr_bodies() returns.
 */
#include "veltrix/hdr/color.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <vector>

#include "base/image/image_format.h"
#include "base/parallel_fp.h"
#include "base/runtime.h"
#include "veltrix/check_exception.h"
#include "veltrix/hdr/fast_math.h"
#include "veltrix/hdr/hdr_bodies.h"
#include "veltrix/hdr/image_shape.h"

namespace veltrix::hdr {

// The results are folded into what the caller passes in, so means and sum must start at 0 and the
// two bounds at values that the image's range is expected to cross.
void rgb_to_luminance_tbb(const base::Image<float>* rgb, base::Image<float>* luminance,
                          float* means, float* min_luminance, float* max_luminance, float* sum) {
  const int w = rgb->width(), h = rgb->height();
  reshape_image(luminance, w, h, base::kImageFormatGrayscale, 256);
  // One slot per row lets the tasks write without locks and leaves the adding to the serial loop
  // below; summing inside the tasks would make float rounding depend on scheduling.
  std::vector<LuminanceTotals> rows(h);
  const LuminanceRow luminance_row = hdr_bodies().luminance;
  if (h > 0) {
    const int grain = base::grain_size(h, 2);
    base::run_parallel_fp([&](tbb::task_group_context& context) {
      tbb::parallel_for(
          tbb::blocked_range<int>(0, h, grain),
          [&](const tbb::blocked_range<int>& range) {
            for (int y = range.begin(); y != range.end(); ++y)
              luminance_row(rgb->data() + static_cast<size_t>(y) * rgb->stride(),
                            luminance->data() + static_cast<size_t>(y) * luminance->stride(), w,
                            &rows[y]);
          },
          tbb::auto_partitioner(), context);
    });
  }
  for (const LuminanceTotals& t : rows) {
    *max_luminance = max_number(t.max, *max_luminance);
    *min_luminance = min_number(t.min, *min_luminance);
    *sum += t.sum;
    for (int c = 0; c < 3; ++c) means[c] += t.channels[c];
  }
  // From here sum and means hold averages and no longer totals. An image without pixels divides by
  // 0, so totals that started at 0 become NaN.
  const float pixels = static_cast<float>(w * h);
  *sum /= pixels;
  for (int c = 0; c < 3; ++c) means[c] /= pixels;
}

void colour_hdr_to_sdr_row(const float* luminance, const float* means, const float* rgb,
                           int width, unsigned char* out, float mean_luminance,
                           float intensity_factor, float contrast, float light_adaptation,
                           float chromatic_adaptation) {
  hdr_bodies().tone_map(luminance, means, rgb, width, out, mean_luminance, intensity_factor,
                        contrast, light_adaptation, chromatic_adaptation);
}

void colour_hdr_to_sdr_tbb(base::Image<float>* rgb, const base::Image<float>* luminance,
                           float intensity, float contrast, float light_adaptation,
                           float chromatic_adaptation, float* means,
                           const float* min_luminance, const float* max_luminance,
                           const float* mean_luminance, base::Image<unsigned char>* out) {
  VELTRIX_CHECK(rgb->channels() == 3);
  // Computed once per image, as the row function takes the finished factor and not the intensity:
  // 0 gives k = 1, and a larger intensity a smaller k.
  const float k = std::exp(-intensity);
  const int w = rgb->width(), h = rgb->height();
  reshape_image(out, w, h, base::kImageFormatRGB, 256);
  // Written as a negated comparison so that a NaN contrast is also replaced by the derived one.
  if (!(contrast > 0.0f)) {
    const float ln_max = std::log(*max_luminance);
    const float ratio =
        (ln_max - std::log(*mean_luminance)) / (ln_max - std::log(*min_luminance));
    // With minimum 1, mean 10 and maximum 100 the ratio is 0.5 and the contrast about 0.565. A
    // minimum of 0 has logarithm minus infinity, which makes the ratio 0 and the contrast 0.3 when
    // the other two logarithms are finite.
    contrast = std::fma(std::pow(ratio, 1.4f), 0.7f, 0.3f);
  }
  if (h == 0) return;
  const ToneMapRow tone_map_row = hdr_bodies().tone_map;
  // The tasks share the statistics and the input images for reading only, and each writes just its
  // own output rows, so no locking is needed.
  base::run_parallel_fp([&](tbb::task_group_context& context) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, h, 1),
        [&](const tbb::blocked_range<int>& range) {
          for (int y = range.begin(); y != range.end(); ++y)
            tone_map_row(
                luminance->data() + static_cast<size_t>(y) * luminance->stride(), means,
                rgb->data() + static_cast<size_t>(y) * rgb->stride(), w,
                out->data() + static_cast<size_t>(y) * out->stride(), *mean_luminance, k,
                contrast, light_adaptation, chromatic_adaptation);
        },
        tbb::auto_partitioner(), context);
  });
}

}  // namespace veltrix::hdr
