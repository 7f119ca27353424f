/*
 * Counts the tone levels of 8-bit images in 256 bins, and derives the median, the equalisation and
 * the level stretch from those counts or from pixel luma. One-channel images are counted by
 * histogram_rows, which adds to the bins it is given, so histogram_tbb can run it over bands and
 * sum the results; colour pixels are first reduced to luma. The plain median and stretch go
 * through a chooser that returns a body for the running processor, while the reference versions
 * bypass it.
 */
#include "base/image/histogram.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstdint>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/histogram_bodies.h"

namespace base {

namespace {

constexpr int kBins = 256;

// (9798 R + 19235 G + 3735 B) >> 15: the weights sum to 32768.
inline int histogram_luma(const uint8_t* p) {
  return (9798 * p[0] + 19235 * p[1] + 3735 * p[2]) >> 15;
}

// Index into the equalisation table; 3736 (weights sum to 32769) keeps the
// index of the brightest grey at 255.
inline int equalisation_index(const uint8_t* p) {
  return (9798 * p[0] + 19235 * p[1] + 3736 * p[2]) >> 15;
}

inline uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Walks up the bins until the running sum reaches half the pixels. For samples 10, 20, 30, 40 half
// is 2, which is reached at 20. width * height fits an int because the Image constructor refuses
// larger sample counts.
int median_of(const Image<unsigned char>& image) {
  const std::vector<int> bins = histogram(image);
  const int half = (image.width() * image.height()) / 2;
  int sum = 0;
  for (int v = 0; v < kBins; ++v) {
    sum += bins[v];
    if (sum >= half) return v;
  }
  return kBins - 1;
}

}  // namespace

void histogram_rows(std::vector<int>& bins, const Image<unsigned char>& image,
                    RowRange rows) {
  // Four partial histograms so that neighbouring equal bytes do not queue
  // on one counter.
  std::vector<int> partial(4 * kBins, 0);
  const int width = image.width();
  // Width rounded down to a multiple of 4: for width 10 the unrolled loop takes samples 0..7 and
  // the tail loop 8 and 9.
  const int whole = width / 4 * 4;
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    int x = 0;
    for (; x < whole; x += 4) {
      ++partial[p[x]];
      ++partial[kBins + p[x + 1]];
      ++partial[2 * kBins + p[x + 2]];
      ++partial[3 * kBins + p[x + 3]];
    }
    for (; x < width; ++x) ++bins[p[x]];
  }
  // Adds rather than assigns, since histogram_tbb may pass bins that already hold another band's
  // counts.
  for (int v = 0; v < kBins; ++v)
    bins[v] += partial[v] + partial[kBins + v] + partial[2 * kBins + v] +
               partial[3 * kBins + v];
}

std::vector<int> histogram(const Image<unsigned char>& image) {
  const int channels = image.channels();
  // A bad channel count is the caller's error, not a reason to end the process.
  BASE_CHECK(channels == 1 || channels == 3 || channels == 4);
  std::vector<int> bins(kBins, 0);
  if (channels == 1) {
    histogram_rows(bins, image, RowRange{0, image.height()});
    return bins;
  }
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    for (int x = 0; x < image.width(); ++x, p += channels) ++bins[histogram_luma(p)];
  }
  return bins;
}

std::vector<int> histogram_tbb(const Image<unsigned char>& image) {
  BASE_CHECK(image.channels() == 1);
  // The zero vector is the identity a reduction starts from. Bands are disjoint and integer
  // addition does not depend on grouping, so the totals are the same however the rows are split.
  return tbb::parallel_reduce(
      tbb::blocked_range<int>(0, image.height(), 1), std::vector<int>(kBins, 0),
      [&](const tbb::blocked_range<int>& band, std::vector<int> bins) {
        histogram_rows(bins, image, RowRange{band.begin(), band.end() - band.begin()});
        return bins;
      },
      [](std::vector<int> left, const std::vector<int>& right) {
        for (int v = 0; v < kBins; ++v) left[v] += right[v];
        return left;
      },
      tbb::auto_partitioner());
}

std::vector<int> cumulative_histogram(const Image<unsigned char>& image) {
  std::vector<int> bins = histogram(image);
  for (int v = 1; v < kBins; ++v) bins[v] += bins[v - 1];
  return bins;
}

// Narrows the level down in two passes instead of filling 256 bins. For a median of 37 the count
// below 48 is the first to reach half, so bucket is 3 and base 32; then the count below 38 is the
// first, level is 6 and the result 32 + 6 - 1 = 37. Without pixels half is 0 and the first
// threshold wins both times, giving 0 as in median_of.
int median_by_counts(const Image<unsigned char>& image, CountBelow count_below) {
  const int half = (image.width() * image.height()) / 2;
  // The first threshold whose count reaches half (1..15), or 16.
  const auto first_reaching = [&](const int (&thresholds)[15]) {
    int64_t counts[15];
    count_below(image, thresholds, counts);
    for (int k = 0; k < 15; ++k)
      if (counts[k] >= half) return k + 1;
    return 16;
  };
  int thresholds[15];
  for (int k = 1; k <= 15; ++k) thresholds[k - 1] = 16 * k;
  const int bucket = first_reaching(thresholds);
  const int base = bucket <= 15 ? 16 * (bucket - 1) : 240;
  for (int k = 1; k <= 15; ++k) thresholds[k - 1] = base + k;
  const int level = first_reaching(thresholds);
  return level <= 15 ? base + level - 1 : base + 15;
}

int histogram_median_reference(const Image<unsigned char>& image) {
  return median_of(image);
}

MedianBody median_body() {
#if defined(__aarch64__)
  // Asked at run time, since an aarch64 build may run on a processor without these instructions.
  if (has_armv8_dotprod()) return {neondot::histogram_median, "neondot"};
#endif
  return {histogram_median_reference, "reference"};
}

int histogram_median(const Image<unsigned char>& image) {
  // The counting body reads bytes, so only one-channel images take it.
  if (image.channels() == 1) return median_body().histogram_median(image);
  return median_of(image);
}

Image<unsigned char> equalize_histogram(const Image<unsigned char>& src) {
  // One- or two-channel pixels would be read past their own bytes.
  BASE_CHECK(src.channels() == 3 || src.channels() == 4);
  const std::vector<int> bins = histogram(src);
  int cdf[kBins];
  // Bin 0 stays out of the running sum, so black takes no share of the range. With lumas 0, 50,
  // 100, 200 the total is 3, scale is 85 and lut holds 85, 170, 255 at the last three.
  cdf[0] = 0;
  for (int v = 1; v < kBins; ++v) cdf[v] = cdf[v - 1] + bins[v];
  int lut[kBins] = {};
  // The sum is 0 without pixels or when every luma is 0; lut then stays zero and no division by
  // zero happens.
  if (cdf[kBins - 1] != 0) {
    const float scale = 255.0f / static_cast<float>(cdf[kBins - 1]);
    for (int v = 0; v < kBins; ++v)
      lut[v] = static_cast<int>(static_cast<float>(cdf[v]) * scale);
  }
  Image<unsigned char> dst = make_output_image(src, src.width(), src.height(), src.format());
  const int channels = src.channels();
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int x = 0; x < src.width(); ++x, in += channels, out += channels) {
      const int r = in[0], g = in[1], b = in[2];
      // The weights in each chroma line cancel out, so a grey pixel has cr = cb = 0 and takes the
      // table's level in all three channels. Pure red gives cr 127 and cb -44; with a table level
      // of 76 its red becomes 254 and its blue -2, which clamp_byte turns into 0.
      const int cr = (16384 * r - 13720 * g - 2664 * b) >> 15;
      const int cb = (16384 * b - 5529 * r - 10855 * g) >> 15;
      const int yq = lut[equalisation_index(in)] << 15;
      out[0] = clamp_byte((yq + 45941 * cr) >> 15);
      out[1] = clamp_byte((yq - 11277 * cb - 23401 * cr) >> 15);
      out[2] = clamp_byte((yq + 58065 * cb) >> 15);
      if (channels == 4) out[3] = 255;
    }
  }
  return dst;
}

StretchBody stretch_body() {
#if defined(__aarch64__)
  if (has_armv8_fp16()) return {neonfp16::stretch_levels, "neonfp16"};
  return {neon::stretch_levels, "neon"};
#else
  return {twin::stretch_levels, "twin"};
#endif
}

Image<unsigned char> stretch_levels(const Image<unsigned char>& src) {
  return stretch_body().stretch_levels(src);
}

Image<unsigned char> stretch_levels_reference(const Image<unsigned char>& src) {
  BASE_CHECK(src.format() == kImageFormatRGBA);
  int min = 255, max = 0;
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* p = src.data() + static_cast<size_t>(y) * src.stride();
    for (int x = 0; x < src.width(); ++x, p += 4) {
      const int luma = histogram_luma(p);
      min = std::min(min, luma);
      max = std::max(max, luma);
    }
  }
  // A flat image has no range to stretch, and o below would divide by zero.
  if (min == max) return src;
  Image<unsigned char> dst =
      make_output_image(src, src.width(), src.height(), kImageFormatRGBA);
  // e moves the darkest luma to 0 and o scales the brightest to 1: min 51 and max 204 give e = 0.2
  // and o = 1 / 0.6, so luma 0.5 stays 0.5.
  const float e = static_cast<float>(min) / 255.0f;
  const float o = 1.0f / (static_cast<float>(max) / 255.0f - e);
  // min and max are truncated integers, so a float luma can lie slightly outside them, and chroma
  // can push further; the clamp keeps the cast in range.
  const auto to_byte = [](float v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
  };
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int x = 0; x < src.width(); ++x, in += 4, out += 4) {
      const float r = in[0] / 255.0f, g = in[1] / 255.0f, b = in[2] / 255.0f;
      const float a = in[3] / 255.0f;
      const float luma = 0.299f * r + 0.587f * g + 0.114f * b;
      const float cb = -0.169f * r - 0.331f * g + 0.5f * b;
      const float cr = 0.5f * r - 0.419f * g - 0.081f * b;
      const float stretched = o * (luma - e);
      out[0] = to_byte(stretched + 1.402f * cr);
      out[1] = to_byte(stretched - 0.344f * cb - 0.714f * cr);
      out[2] = to_byte(stretched + 1.772f * cb);
      out[3] = to_byte(a);
    }
  }
  return dst;
}

}  // namespace base
