#include "kits/daisy/daisy.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/parallel_fp.h"

namespace daisy {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Rows per task of the convolutions: enough work to hide the scheduling.
constexpr size_t kRowGrain = 16;

template <typename Body>
void for_rows(int height, Body&& body) {
  base::run_parallel_fp([&](tbb::task_group_context& context) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, height, kRowGrain),
        [&](const tbb::blocked_range<int>& rows) {
          for (int y = rows.begin(); y < rows.end(); ++y) body(y);
        },
        tbb::auto_partitioner(), context);
  });
}

// out[x] = sum over taps k of f[k] source(k)[x] for a symmetric filter of
// 2 half + 1 taps: the centre tap first, then one product per pair of
// mirrored taps, k = 0 .. half - 1. Columns go in blocks whose sums stay in
// registers across the taps; every column is summed in the same order.
template <typename Source>
void symmetric_row(const float* f, int half, int width, float* out, Source&& source) {
  constexpr int kBlock = 64;
  const int taps = 2 * half + 1;
  int x = 0;
  for (; x + kBlock <= width; x += kBlock) {
    float sum[kBlock];
    const float* centre = source(half) + x;
    for (int i = 0; i < kBlock; ++i) sum[i] = f[half] * centre[i];
    for (int k = 0; k < half; ++k) {
      const float tap = f[k];
      const float* a = source(k) + x;
      const float* b = source(taps - 1 - k) + x;
      for (int i = 0; i < kBlock; ++i) sum[i] += tap * (a[i] + b[i]);
    }
    for (int i = 0; i < kBlock; ++i) out[x + i] = sum[i];
  }
  for (; x < width; ++x) {
    float sum = f[half] * source(half)[x];
    for (int k = 0; k < half; ++k) sum += f[k] * (source(k)[x] + source(taps - 1 - k)[x]);
    out[x] = sum;
  }
}

// One separable pass pair: `source` is convolved along rows into `scratch`
// and along columns into `destination` (which may be `source`), edges
// replicated. Every output is
// summed in one fixed order, so results do not depend on the split into
// tasks. The filters must be symmetric (all of the kit's are).
void smooth(const float* source, float* scratch, float* destination, int width, int height,
            const std::vector<float>& filter) {
  const int half = static_cast<int>(filter.size()) / 2;
  const float* f = filter.data();
  for_rows(height, [&](int y) {
    std::vector<float> padded(width + 2 * half);
    const float* in = source + static_cast<size_t>(y) * width;
    for (int i = 0; i < width + 2 * half; ++i) padded[i] = in[std::clamp(i - half, 0, width - 1)];
    float* out = scratch + static_cast<size_t>(y) * width;
    symmetric_row(f, half, width, out, [&](int k) { return padded.data() + k; });
  });
  for_rows(height, [&](int y) {
    float* out = destination + static_cast<size_t>(y) * width;
    const auto row = [&](int k) {
      return scratch + static_cast<size_t>(std::clamp(y + k - half, 0, height - 1)) * width;
    };
    symmetric_row(f, half, width, out, row);
  });
}

}  // namespace

std::vector<float> gaussian_filter(int size, float sigma, float mean) {
  if (size <= 2) {
    size = static_cast<int>(5.0 * static_cast<double>(sigma)) | 1;
    if (size <= 3) size = 3;
  }
  if (size <= 0 || size % 2 != 1) throw std::invalid_argument("size % 2 == 1");
  std::vector<float> taps(size);
  float sum = 0.0f;
  for (int k = 0; k < size; ++k) {
    const float x = static_cast<float>(k - (size - 1) / 2);
    taps[k] = std::exp(-(x - mean) * (x - mean) / (2.0f * sigma * sigma));
    sum += taps[k];
  }
  if (sum != 0.0f) {
    for (float& tap : taps) tap /= sum;
  }
  return taps;
}

std::vector<float> grid_points(double radius, int rings, int angles) {
  std::vector<float> points(2 * (rings * angles + 1), 0.0f);
  for (int r = 1; r <= rings; ++r) {
    const double ring_radius = r * radius / rings;
    for (int t = 0; t < angles; ++t) {
      const double theta = 2.0 * kPi * t / angles;
      const int index = 1 + angles * (r - 1) + t;
      points[2 * index] = static_cast<float>(ring_radius * std::sin(theta));
      points[2 * index + 1] = static_cast<float>(ring_radius * std::cos(theta));
    }
  }
  return points;
}

std::vector<double> cube_sigmas(double radius, int rings) {
  std::vector<double> sigmas(rings);
  for (int c = 0; c < rings; ++c) sigmas[c] = (c + 1) * radius / (2.0 * rings);
  return sigmas;
}

std::vector<int> selected_cubes(double radius, int rings) {
  const std::vector<double> sigmas = cube_sigmas(radius, rings);
  std::vector<int> selected(rings);
  for (int r = 1; r <= rings; ++r) {
    const double wanted = r * radius / (2.0 * rings);
    int best = 0;
    if (sigmas.front() >= wanted) {
      best = 0;
    } else if (sigmas.back() <= wanted) {
      best = rings - 1;
    } else {
      for (int c = 1; c < rings; ++c) {
        if (std::abs(sigmas[c] - wanted) < std::abs(sigmas[best] - wanted)) best = c;
      }
    }
    selected[r - 1] = best;
  }
  return selected;
}

void Daisy::set_image(const float* image, int height, int width) {
  image_ = image;
  height_ = std::max(height, 0);
  width_ = std::max(width, 0);
  ready_ = false;
}

void Daisy::set_parameters(double radius, int rings, int angles, int bins) {
  if (!(radius > 0.0) || rings <= 0 || angles <= 0 || bins <= 0) {
    throw std::invalid_argument("DAISY parameters must be positive");
  }
  radius_ = radius;
  rings_ = rings;
  angles_ = angles;
  bins_ = bins;
  ready_ = false;
}

void Daisy::initialize_single_descriptor_mode() {
  if (image_ == nullptr && width_ * height_ > 0) throw std::logic_error("DAISY: no image set");
  grid_ = grid_points(radius_, rings_, angles_);
  selected_ = selected_cubes(radius_, rings_);
  const int w = width_;
  const int h = height_;
  const size_t pixels = static_cast<size_t>(w) * h;
  cube_.assign(pixels * rings_ * bins_, 0.0f);
  ready_ = true;
  if (pixels == 0) return;

  std::vector<float> plane(image_, image_ + pixels);
  std::vector<float> scratch(pixels);
  smooth(plane.data(), scratch.data(), plane.data(), w, h,
         std::vector<float>(daisy_presmooth_filter, daisy_presmooth_filter + DAISY_PRESMOOTH_TAPS));

  // Central differences; the edge pixel is its own outer neighbour.
  std::vector<float> dx(pixels), dy(pixels);
  for_rows(h, [&](int y) {
    const float* row = plane.data() + static_cast<size_t>(y) * w;
    const float* up = plane.data() + static_cast<size_t>(std::max(y - 1, 0)) * w;
    const float* down = plane.data() + static_cast<size_t>(std::min(y + 1, h - 1)) * w;
    float* gx = dx.data() + static_cast<size_t>(y) * w;
    float* gy = dy.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      gx[x] = 0.5f * (row[std::min(x + 1, w - 1)] - row[std::max(x - 1, 0)]);
      gy[x] = 0.5f * (down[x] - up[x]);
    }
  });

  const std::vector<float> initial = gaussian_filter(0, DAISY_INITIAL_SIGMA, 0.0f);
  const std::vector<double> sigmas = cube_sigmas(radius_, rings_);
  std::vector<std::vector<float>> increments(rings_);
  for (int c = 0; c < rings_; ++c) {
    const double previous = c == 0 ? 0.0 : sigmas[c - 1];
    const double sigma = std::sqrt(sigmas[c] * sigmas[c] - previous * previous);
    increments[c] = gaussian_filter(0, static_cast<float>(sigma), 0.0f);
  }

  for (int l = 0; l < bins_; ++l) {
    const double theta = 2.0 * kPi * l / bins_;
    const float cos_t = static_cast<float>(std::cos(theta));
    const float sin_t = static_cast<float>(std::sin(theta));
    for_rows(h, [&](int y) {
      const size_t begin = static_cast<size_t>(y) * w;
      for (size_t i = begin; i < begin + w; ++i) {
        plane[i] = std::max(0.0f, cos_t * dx[i] + sin_t * dy[i]);
      }
    });
    smooth(plane.data(), scratch.data(), plane.data(), w, h, initial);
    // Each level continues from the previous one, straight in the cube.
    const float* previous = plane.data();
    for (int c = 0; c < rings_; ++c) {
      float* level = cube_.data() + daisy_cube_index(c, 0, 0, l, w, h, bins_);
      smooth(previous, scratch.data(), level, w, h, increments[c]);
      previous = level;
    }
  }
}

void Daisy::get_descriptor(double y, double x, int orientation, float* descriptor) const {
  if (orientation != 0) throw std::invalid_argument("DAISY: only orientation 0 is supported");
  if (!ready_) throw std::logic_error("DAISY: the cube is not initialised");
  const size_t level_size = static_cast<size_t>(width_) * height_ * bins_;
  const int points = rings_ * angles_ + 1;
  for (int p = 0; p < points; ++p) {
    float* histogram = descriptor + static_cast<size_t>(p) * bins_;
    if (level_size == 0) {
      std::fill(histogram, histogram + bins_, 0.0f);
      continue;
    }
    const int level = p == 0 ? 0 : selected_[(p - 1) / angles_];
    const float py = static_cast<float>(y) + grid_[2 * p];
    const float px = static_cast<float>(x) + grid_[2 * p + 1];
    daisy_sample_histogram(cube_.data() + level * level_size, width_, height_, bins_, py, px,
                           histogram);
  }
}

void Daisy::normalize_descriptor(float* descriptor) const {
  const int points = rings_ * angles_ + 1;
  for (int p = 0; p < points; ++p) daisy_normalize_histogram(descriptor + p * bins_, bins_);
}

}  // namespace daisy
