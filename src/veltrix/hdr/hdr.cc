#include "veltrix/hdr/hdr.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/image/image_format.h"
#include "base/parallel_fp.h"
#include "veltrix/hdr/color.h"
#include "veltrix/hdr/fast_math.h"
#include "veltrix/hdr/image_shape.h"
#include "veltrix/hdr/mtb.h"

namespace veltrix::hdr {
namespace {

constexpr float kLog2E = 1.442695f;
constexpr int kExpGroup = 4;

// Adds exposure `k`, moved by (dx, dy), into row y of the running sums.
void accumulate_row(const HDRParameters& p, int k, int dx, int dy, int y, float* sums,
                    float* weight_row) {
  const base::Image<unsigned char>& image = p.images[k];
  const int w = image.width(), h = image.height();
  const int source_y = y - dy;
  if (source_y < 0 || source_y >= h) return;
  const unsigned char* in = image.data() + static_cast<size_t>(source_y) * image.stride();
  const float log_exposure = p.log_exposures[k];
  const int x0 = std::max(0, -dx), x1 = std::min(w, w - dx);
  for (int x = x0; x < x1; ++x) {
    const unsigned char* rgb = in + 3 * x;
    const int level = (54 * rgb[0] + 183 * rgb[1] + 19 * rgb[2]) >> 8;
    const float weight = p.weights[level];
    const int to = x + dx;
    weight_row[to] += weight;
    for (int c = 0; c < 3; ++c) {
      const float response = p.response_curves[3 * rgb[c] + c] - log_exposure;
      sums[3 * to + c] = std::fma(response, weight, sums[3 * to + c]);
    }
  }
}

// Replaces the running sums of one row by their exponentials where the
// weight sum is above `threshold`. Whole groups of four pixels multiply by
// the reciprocal of the weight sum, the rest divide by it.
void finish_row(int width, float threshold, const float* weight_row, float* sums,
                float* exponentials) {
  const int grouped = width - width % kExpGroup;
  for (int x = 0; x < width; ++x) {
    const float s = weight_row[x];
    for (int c = 0; c < 3; ++c) {
      const float scaled = sums[3 * x + c] * kLog2E;
      exponentials[3 * x + c] = fast_exp2(x < grouped ? scaled * (1.0f / s) : scaled / s);
    }
  }
  for (int x = 0; x < width; ++x) {
    if (weight_row[x] > threshold) std::memcpy(sums + 3 * x, exponentials + 3 * x, 3 * sizeof(float));
  }
}

}  // namespace

void hdr_tbb_internal(HDRParameters& parameters, const std::vector<int>& dx,
                      const std::vector<int>& dy, base::Image<float>* radiance) {
  const base::Image<unsigned char>& first = parameters.images.at(0);
  const int w = first.width(), h = first.height();
  reshape_image(radiance, w, h, base::kImageFormatRGB, 256);
  if (radiance->data() != nullptr) std::memset(radiance->data(), 0, radiance->bytes());
  std::vector<float> weight_sums(static_cast<size_t>(w) * h, 0.0f);
  const float threshold = parameters.weights[1] * 0.5f;
  const int n = static_cast<int>(parameters.images.size());
  if (h == 0) return;
  base::run_parallel_fp([&](tbb::task_group_context& context) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, h, 4),
        [&](const tbb::blocked_range<int>& range) {
          std::vector<float> exponentials(static_cast<size_t>(w) * 3);
          for (int y = range.begin(); y != range.end(); ++y) {
            float* sums = radiance->data() + static_cast<size_t>(y) * radiance->stride();
            float* weight_row = weight_sums.data() + static_cast<size_t>(y) * w;
            for (int k = 0; k < n; ++k)
              accumulate_row(parameters, k, dx[k], dy[k], y, sums, weight_row);
            finish_row(w, threshold, weight_row, sums, exponentials.data());
          }
        },
        tbb::simple_partitioner(), context);
  });
}

void hdr_tbb(HDRParameters& parameters, base::Image<unsigned char>* tonemapped,
             base::Image<float>* radiance, base::Image<float>* luminance) {
  if (parameters.images.empty()) throw std::runtime_error("HDR needs at least one exposure");
  std::vector<int> dx, dy;
  align_exposures_tbb(parameters.images, &dx, &dy);
  hdr_tbb_internal(parameters, dx, dy, radiance);

  const int h = radiance->height();
  const int samples = radiance->width() * radiance->channels();
  float minimum = 3.4028235e38f;
  if (h > 0) {
    base::run_parallel_fp([&](tbb::task_group_context& context) {
      minimum = tbb::parallel_reduce(
          tbb::blocked_range<int>(0, h, 1), 3.4028235e38f,
          [&](const tbb::blocked_range<int>& range, float partial) {
            for (int y = range.begin(); y != range.end(); ++y) {
              const float* row = radiance->data() + static_cast<size_t>(y) * radiance->stride();
              for (int i = 0; i < samples; ++i) partial = std::fmin(partial, row[i]);
            }
            return partial;
          },
          [](float a, float b) { return std::fmin(a, b); }, tbb::auto_partitioner(), context);
    });
  }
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
  float min_luminance = 256.0f, max_luminance = -256.0f, sum = 0.0f;
  rgb_to_luminance_tbb(radiance, luminance, means, &min_luminance, &max_luminance, &sum);
  colour_hdr_to_sdr_tbb(radiance, luminance, parameters.intensity, parameters.contrast,
                        parameters.light_adaptation, parameters.chromatic_adaptation, means,
                        &min_luminance, &max_luminance, &sum, tonemapped);
}

}  // namespace veltrix::hdr
