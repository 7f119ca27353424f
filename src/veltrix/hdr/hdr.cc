/*
 * Runs one exposure series through the whole pipeline: align, merge into radiance, shift the
 * smallest sample to 0, derive luminance, tone-map. Each stage reads what the one before it
 * finished, so the parallel loops run one after another and only the rows within a stage run
 * concurrently. The merge works on logarithms, adding weighted responses per row and converting
 * the row once every exposure has been added.
 */
#include "veltrix/hdr/hdr.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/image/image_format.h"
#include "base/parallel_fp.h"
#include "veltrix/hdr/color.h"
#include "veltrix/hdr/hdr_bodies.h"
#include "veltrix/hdr/image_shape.h"
#include "veltrix/hdr/mtb.h"

namespace veltrix::hdr {
namespace {

// The smallest of n samples, NaN ignored (3.4028235e38 when all are NaN);
// eight running minima keep the comparisons independent.
float row_minimum(const float* row, int n, float minimum) {
  float lanes[8];
  // Every lane starts from the caller's minimum, so rows can be chained by passing one row's
  // result to the next.
  for (float& lane : lanes) lane = minimum;
  int i = 0;
  // For n = 19 this covers samples 0 to 15 in two groups, and the loop after it folds the last
  // three into lane 0.
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 8; ++j) lanes[j] = row[i + j] < lanes[j] ? row[i + j] : lanes[j];
  for (; i < n; ++i) lanes[0] = row[i] < lanes[0] ? row[i] : lanes[0];
  for (float lane : lanes) minimum = lane < minimum ? lane : minimum;
  return minimum;
}

}  // namespace

// dx, dy and the log exposures are indexed by exposure number, so each needs an entry for every
// image.
void hdr_tbb_internal(HDRParameters& parameters, const std::vector<int>& dx,
                      const std::vector<int>& dy, base::Image<float>* radiance) {
  const base::Image<unsigned char>& first = parameters.images.at(0);
  const int w = first.width(), h = first.height();
  reshape_image(radiance, w, h, base::kImageFormatRGB, 256);
  // The radiance buffer and the weight sums start at 0: each row task
  // clears its own rows, so the clearing (and the first touch of new pages)
  // is spread over the threads.
  const size_t stride = radiance->stride();
  // Allocated without clearing and packed at w floats per row, unlike the radiance rows, which are
  // stride floats apart.
  std::unique_ptr<float[]> weight_sums(new float[static_cast<size_t>(w) * h]);
  const float threshold = parameters.weights[1] * 0.5f;
  const int n = static_cast<int>(parameters.images.size());
  if (h == 0) return;
  // Each exposure's curves minus its log time: the very differences the
  // merge forms per sample.
  std::vector<float> responses(static_cast<size_t>(n) * 768);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < 768; ++i)
      responses[static_cast<size_t>(k) * 768 + i] =
          parameters.response_curves[i] - parameters.log_exposures[k];
  const HDRBodies bodies = hdr_bodies();
  base::run_parallel_fp([&](tbb::task_group_context& context) {
    // simple_partitioner keeps splitting until a range has at most 4 rows. A row belongs to one
    // task from clearing to conversion, so no two tasks touch the same sums.
    tbb::parallel_for(
        tbb::blocked_range<int>(0, h, 4),
        [&](const tbb::blocked_range<int>& range) {
          for (int y = range.begin(); y != range.end(); ++y) {
            float* sums = radiance->data() + static_cast<size_t>(y) * stride;
            float* weight_row = weight_sums.get() + static_cast<size_t>(y) * w;
            // Clears the full stride, so the padding behind the last pixel is defined too.
            std::fill(sums, sums + stride, 0.0f);
            std::fill(weight_row, weight_row + w, 0.0f);
            // Exposures are added in index order within each row, which keeps the float sums the
            // same however the rows are spread over threads.
            for (int k = 0; k < n; ++k) {
              // Source row y - dy, columns whose target x + dx is inside.
              const base::Image<unsigned char>& image = parameters.images[k];
              // With dy = 3, target row 10 reads source row 7, and target rows 0 to 2 get nothing
              // from this exposure.
              const int source_y = y - dy[k];
              if (source_y < 0 || source_y >= image.height()) continue;
              // For two images 100 wide, dx = -5 gives source columns 5 to 99 landing on 0 to 94,
              // and dx = 5 gives 0 to 94 landing on 5 to 99. A shift wider than the image leaves
              // an empty range, skipped below.
              const int x0 = std::max(0, -dx[k]), x1 = std::min(image.width(), w - dx[k]);
              if (x1 <= x0) continue;
              bodies.accumulate(image.data() + static_cast<size_t>(source_y) * image.stride(),
                                x0, x1, dx[k], responses.data() + static_cast<size_t>(k) * 768,
                                parameters.weights.data(), sums, weight_row);
            }
            // Has to wait until every exposure is added, since it replaces the row's logarithmic
            // sums with the final radiance.
            bodies.exponentials(w, threshold, weight_row, sums);
          }
        },
        tbb::simple_partitioner(), context);
  });
}

void hdr_tbb(HDRParameters& parameters, base::Image<unsigned char>* tonemapped,
             base::Image<float>* radiance, base::Image<float>* luminance) {
  // Checked ahead of the alignment and the merge, both of which work from the exposure list.
  if (parameters.images.empty()) throw std::runtime_error("HDR needs at least one exposure");
  std::vector<int> dx, dy;
  align_exposures_tbb(parameters.images, &dx, &dy);
  hdr_tbb_internal(parameters, dx, dy, radiance);

  const int h = radiance->height();
  // Counts the samples of real pixels only, so row padding takes no part in the minimum or the
  // shift.
  const int samples = radiance->width() * radiance->channels();
  float minimum = 3.4028235e38f;
  if (h > 0) {
    base::run_parallel_fp([&](tbb::task_group_context& context) {
      // Each range starts from the largest float or from a partial result, and joining keeps the
      // smaller value, so the way the rows are split does not change the result.
      minimum = tbb::parallel_reduce(
          tbb::blocked_range<int>(0, h, 1), 3.4028235e38f,
          [&](const tbb::blocked_range<int>& range, float partial) {
            for (int y = range.begin(); y != range.end(); ++y)
              partial = row_minimum(
                  radiance->data() + static_cast<size_t>(y) * radiance->stride(), samples,
                  partial);
            return partial;
          },
          [](float a, float b) { return a < b ? a : b; }, tbb::auto_partitioner(), context);
    });
  }
  // A minimum already at 0 makes the pass pointless, so it is skipped; a negative one is
  // subtracted as well, which raises every sample.
  if (minimum != 0.0f && h > 0) {
    base::run_parallel_fp([&](tbb::task_group_context& context) {
      tbb::parallel_for(
          tbb::blocked_range<int>(0, h, 16),
          [&](const tbb::blocked_range<int>& range) {
            for (int y = range.begin(); y != range.end(); ++y) {
              float* row = radiance->data() + static_cast<size_t>(y) * radiance->stride();
              for (int i = 0; i < samples; ++i) row[i] -= minimum;
            }
          },
          tbb::auto_partitioner(), context);
    });
  }

  float means[3] = {0.0f, 0.0f, 0.0f};
  // Starting bounds for the fold: the minimum can only fall from 256 and the maximum only rise
  // from -256, so an image wholly brighter than 256 still reports 256 as its minimum.
  float min_luminance = 256.0f, max_luminance = -256.0f, sum = 0.0f;
  rgb_to_luminance_tbb(radiance, luminance, means, &min_luminance, &max_luminance, &sum);
  // By now sum holds the mean luminance, as the call above divided it by the pixel count, and so
  // it is passed in the mean's place.
  colour_hdr_to_sdr_tbb(radiance, luminance, parameters.intensity, parameters.contrast,
                        parameters.light_adaptation, parameters.chromatic_adaptation, means,
                        &min_luminance, &max_luminance, &sum, tonemapped);
}

}  // namespace veltrix::hdr
