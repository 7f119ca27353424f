#include "kits/daisy/daisy.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "kits/daisy/daisy_filter.h"
#include "kits/daisy/daisy_storage.h"

namespace daisy {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Rows per task of the convolutions: enough work to hide the scheduling.
constexpr size_t kRowGrain = 16;
// Rows per band of a layer's smoothing chain: its margins (29 rows each
// side at the standard sigmas) then cost a few per cent, and an image of a
// few megapixels still gives several tasks per layer.
constexpr int kBandRows = 1024;
// Runs `loop(context)` with a task-group context that captured the calling
// thread's floating-point settings, so every task computes with them. The
// loop is isolated: while it waits, its thread takes no outside task, which
// could wait for cube storage that this thread's own cube holds.
template <typename Loop>
void run_with_fp(Loop&& loop) {
  tbb::task_group_context context(
      tbb::task_group_context::bound,
      tbb::task_group_context::default_traits | tbb::task_group_context::fp_settings);
  context.capture_fp_settings();
  tbb::this_task_arena::isolate([&] { loop(context); });
}

template <typename Body>
void for_rows(int height, Body&& body) {
  run_with_fp([&](tbb::task_group_context& context) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, height, kRowGrain),
        [&](const tbb::blocked_range<int>& rows) {
          for (int y = rows.begin(); y < rows.end(); ++y) body(y);
        },
        tbb::auto_partitioner(), context);
  });
}

// Taps rows of one output row: at most the widest filter's.
constexpr int kMaxTaps = 64;

// Convolves one row along x into out[0 .. width) with `run`, edges
// replicated; `padded` holds width + filter.size() - 1 floats of scratch.
void filter_row(filter::SymmetricRow run, const float* in, const std::vector<float>& filter,
                int width, float* padded, float* out) {
  const int half = static_cast<int>(filter.size()) / 2;
  for (int i = 0; i < half; ++i) {
    padded[i] = in[std::clamp(i - half, 0, width - 1)];
    padded[width + half + i] = in[std::clamp(width + i, 0, width - 1)];
  }
  std::memcpy(padded + half, in, static_cast<size_t>(width) * sizeof(float));
  const float* rows[kMaxTaps];
  for (int k = 0; k < 2 * half + 1; ++k) rows[k] = padded + k;
  run(filter.data(), half, width, out, rows);
}

// One separable pass pair: `source` is convolved along rows into `scratch`
// and along columns into `destination`, edges replicated. Every output is
// summed in one fixed order, so results do not depend on the split into
// tasks. The filters must be symmetric (all of the kit's are).
void smooth(filter::SymmetricRow run, const float* source, float* scratch, float* destination,
            int width, int height, const std::vector<float>& filter) {
  const int half = static_cast<int>(filter.size()) / 2;
  const float* f = filter.data();
  for_rows(height, [&](int y) {
    std::vector<float> padded(width + 2 * half);
    filter_row(run, source + static_cast<size_t>(y) * width, filter, width, padded.data(),
               scratch + static_cast<size_t>(y) * width);
  });
  for_rows(height, [&](int y) {
    const float* rows[kMaxTaps];
    for (int k = 0; k < 2 * half + 1; ++k) {
      rows[k] = scratch + static_cast<size_t>(std::clamp(y + k - half, 0, height - 1)) * width;
    }
    run(f, half, width, destination + static_cast<size_t>(y) * width, rows);
  });
}

// The smoothing chain of one orientation layer over one band of output rows,
// streamed row by row: each stage keeps its last `taps` input rows, already
// filtered along x, in a ring, and emits an output row as soon as the rows
// below it have arrived. Nothing but the cube levels is written to memory,
// so the passes stay in cache, and a band recomputes the stages' rows in
// its margins instead of sharing them: every value is summed exactly as by
// `smooth`, whatever the bands.
class LayerChain {
 public:
  // filters[0] is the smoothing to sigma 1.6, filters[1 + c] the increment
  // of cube level c; levels[c] the first element of this layer's plane of
  // level c. Every row is filtered with `run`.
  LayerChain(filter::SymmetricRow run, const std::vector<const std::vector<float>*>& filters,
             std::vector<float*> levels, int width, int height, int first, int last)
      : run_(run),
        width_(width),
        height_(height),
        first_(first),
        last_(last),
        levels_(std::move(levels)) {
    const int stages = static_cast<int>(filters.size());
    stages_.resize(stages);
    size_t widest = 0;
    for (int k = 0; k < stages; ++k) {
      Stage& stage = stages_[k];
      stage.filter = filters[k];
      stage.taps = static_cast<int>(filters[k]->size());
      stage.half = stage.taps / 2;
      stage.ring.resize(static_cast<size_t>(stage.taps) * width);
      stage.row.resize(width);
      stage.rows.resize(stage.taps);
      widest = std::max(widest, filters[k]->size());
    }
    padded_.resize(width + widest);
    // Stage k's output rows: the band for the last stage, widened by the
    // reach of every later stage before, clipped to the image.
    int lo = first, hi = last;
    for (int k = stages - 1; k >= 0; --k) {
      stages_[k].next = lo;
      stages_[k].hi = hi;
      lo = std::max(0, lo - stages_[k].half);
      hi = std::min(height, hi + stages_[k].half);
    }
    input_lo_ = lo;
    input_hi_ = hi;
  }

  // Rows [input_begin(), input_end()) of the layer, in order, feed the chain.
  int input_begin() const { return input_lo_; }
  int input_end() const { return input_hi_; }
  void push(const float* row, int y) { push(0, row, y); }

 private:
  struct Stage {
    const std::vector<float>* filter = nullptr;
    int taps = 0;
    int half = 0;
    int hi = 0, next = 0;  // end and next of its output rows
    std::vector<float> ring;
    std::vector<float> row;  // an output row outside the band
    std::vector<const float*> rows;  // the ring rows of the taps of one output row
  };

  void push(int k, const float* in, int y) {
    Stage& stage = stages_[k];
    const auto slot = [&](int r) {
      return stage.ring.data() + static_cast<size_t>(r % stage.taps) * width_;
    };
    filter_row(run_, in, *stage.filter, width_, padded_.data(), slot(y));
    while (stage.next < stage.hi && std::min(stage.next + stage.half, height_ - 1) <= y) {
      const int out_y = stage.next++;
      const bool kept = k > 0 && out_y >= first_ && out_y < last_;
      float* out = kept ? levels_[k - 1] + static_cast<size_t>(out_y) * width_ : stage.row.data();
      // The row of every tap once per output row, not once per column block.
      for (int j = 0; j < stage.taps; ++j) {
        stage.rows[j] = slot(std::clamp(out_y + j - stage.half, 0, height_ - 1));
      }
      run_(stage.filter->data(), stage.half, width_, out, stage.rows.data());
      if (k + 1 < static_cast<int>(stages_.size())) push(k + 1, out, out_y);
    }
  }

  filter::SymmetricRow run_;
  int width_, height_, first_, last_;
  int input_lo_ = 0, input_hi_ = 0;
  std::vector<float*> levels_;
  std::vector<Stage> stages_;
  std::vector<float> padded_;
};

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

const char* filter_body_name() { return filter::choose().name; }

Daisy::~Daisy() { give_back_storage(storage_); }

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
  cube_size_ = pixels * rings_ * bins_;
  cube_ = nullptr;
  give_back_storage(storage_);
  storage_ = nullptr;
  ready_ = true;
  if (pixels == 0) return;

  // Every element of the storage is written below before it is read.
  storage_ = borrow_storage(cube_size_, pixels);
  cube_ = storage_->cube;
  float* plane = storage_->plane;
  const filter::SymmetricRow run = filter::choose().run;
  smooth(run, image_, storage_->scratch, plane, w, h,
         std::vector<float>(daisy_presmooth_filter, daisy_presmooth_filter + DAISY_PRESMOOTH_TAPS));

  const std::vector<float> initial = gaussian_filter(0, DAISY_INITIAL_SIGMA, 0.0f);
  const std::vector<double> sigmas = cube_sigmas(radius_, rings_);
  std::vector<std::vector<float>> increments(rings_);
  std::vector<const std::vector<float>*> filters = {&initial};
  for (int c = 0; c < rings_; ++c) {
    const double previous = c == 0 ? 0.0 : sigmas[c - 1];
    const double sigma = std::sqrt(sigmas[c] * sigmas[c] - previous * previous);
    increments[c] = gaussian_filter(0, static_cast<float>(sigma), 0.0f);
    filters.push_back(&increments[c]);
  }

  // Tasks are (layer, band) pairs over a split fixed by the image alone.
  const int bands = std::max(1, (h + kBandRows - 1) / kBandRows);
  const int band_rows = (h + bands - 1) / bands;
  const int tasks = bins_ * bands;
  run_with_fp([&](tbb::task_group_context& context) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, tasks, 1),
        [&](const tbb::blocked_range<int>& range) {
          for (int task = range.begin(); task < range.end(); ++task) {
            const int l = task / bands;
            const int first = std::min(h, (task % bands) * band_rows);
            const int last = std::min(h, first + band_rows);
            if (first >= last) continue;
            compute_layer(run, plane, filters, l, first, last);
          }
        },
        tbb::auto_partitioner(), context);
  });
}

void Daisy::compute_layer(filter::SymmetricRow run, const float* plane,
                          const std::vector<const std::vector<float>*>& filters, int l, int first,
                          int last) {
  const int w = width_;
  const int h = height_;
  const double theta = 2.0 * kPi * l / bins_;
  const float cos_t = static_cast<float>(std::cos(theta));
  const float sin_t = static_cast<float>(std::sin(theta));
  std::vector<float*> levels(rings_);
  for (int c = 0; c < rings_; ++c) levels[c] = cube_ + daisy_cube_index(c, 0, 0, l, w, h, bins_);
  LayerChain chain(run, filters, std::move(levels), w, h, first, last);
  std::vector<float> layer(w);
  for (int y = chain.input_begin(); y < chain.input_end(); ++y) {
    // Central differences (the edge pixel is its own outer neighbour), then
    // the layer's half-wave response.
    const float* row = plane + static_cast<size_t>(y) * w;
    const float* up = plane + static_cast<size_t>(std::max(y - 1, 0)) * w;
    const float* down = plane + static_cast<size_t>(std::min(y + 1, h - 1)) * w;
    const auto response = [&](int x, float right, float left) {
      const float gx = 0.5f * (right - left);
      const float gy = 0.5f * (down[x] - up[x]);
      return std::max(0.0f, cos_t * gx + sin_t * gy);
    };
    // The edge columns apart, so that the inner loop vectorises.
    layer[0] = response(0, row[std::min(1, w - 1)], row[0]);
    for (int x = 1; x < w - 1; ++x) layer[x] = response(x, row[x + 1], row[x - 1]);
    if (w > 1) layer[w - 1] = response(w - 1, row[w - 1], row[w - 2]);
    chain.push(layer.data(), y);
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
    daisy_sample_histogram(cube_ + level * level_size, width_, height_, bins_, py, px,
                           histogram);
  }
}

void Daisy::normalize_descriptor(float* descriptor) const {
  const int points = rings_ * angles_ + 1;
  for (int p = 0; p < points; ++p) daisy_normalize_histogram(descriptor + p * bins_, bins_);
}

}  // namespace daisy
