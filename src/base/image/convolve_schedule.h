// The row schedules every convolution body shares: the ring of converted
// rows, the padded row with replicated edges, the border band of the 2-D
// form, scaling and the channel routing of the fast families. A body is
// one of these schedules with an accumulation rule:
//
//   struct Rule {
//     // Optional: the element type of the rows (float when absent).
//     using Sample = ...;
//     // Elements a pass walks at once; a pass over `count` elements may
//     // compute up to kLanes - 1 more (rows carry 16 elements of slack).
//     static constexpr int kLanes;
//     // acc[i] = (fresh ? 0 : acc[i]) + sum over e of k[e] * tap[e][i].
//     static void pass(Sample* acc, const Sample* const* tap, const float* k,
//                      int n, bool fresh, int count);
//     // Optional: row *= factor, skipped when factor is exactly 1 (a plain
//     // single-precision multiply when absent).
//     static void scale(Sample* row, int count, float factor);
//     // `count` sums to bytes; `channels` is the layout's elements per pixel.
//     static void store(uint8_t* out, const Sample* acc, int count, int channels);
//   };
//
// A unit compiled for an optional instruction set defines
// VELTRIX_CONVOLUTION_ISA to its own name before including this header, so
// that none of its out-of-line copies of these templates can stand in for
// another unit's at link time.
//
// Internal to the image operations; include only from their bodies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/check_exception.h"
#include "base/image/convolve_bodies.h"
#include "base/image/image.h"
#include "base/image/image_operation.h"
#include "base/memory.h"

#ifndef VELTRIX_CONVOLUTION_ISA
#define VELTRIX_CONVOLUTION_ISA plain
#endif

namespace base::convolution {
inline namespace VELTRIX_CONVOLUTION_ISA {

// Elements past the end of every scratch row, read only by lanes past a row's
// end.
constexpr int kSlack = 16;

// Up to `capacity` blocks from aligned_alloc (alignment 32), zero-filled so
// that slack lanes compute from defined values; all freed on every way out.
class Scratch {
 public:
  explicit Scratch(int capacity) : blocks_(new void*[static_cast<size_t>(capacity)]()) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    for (int i = 0; i < used_; ++i) aligned_free(blocks_[i]);
  }

  template <typename T>
  T* add(size_t count) {
    const size_t bytes = std::max<size_t>(count, 1) * sizeof(T);
    void* block = detail::aligned_alloc(bytes, 32);
    blocks_[used_++] = block;
    std::memset(block, 0, bytes);
    return static_cast<T*>(block);
  }

 private:
  std::unique_ptr<void*[]> blocks_;
  int used_ = 0;
};

// A fixed table of row pointers (the ring, the taps): its own type per
// instruction set, so no shared library template holds its code.
template <typename T>
class Table {
 public:
  explicit Table(int count) : count_(count), items_(new T[static_cast<size_t>(count)]()) {}
  T& operator[](int i) { return items_[i]; }
  T* data() { return items_.get(); }
  // The first entry moves to the end, the others down by one.
  void rotate() {
    T first = items_[0];
    for (int i = 1; i < count_; ++i) items_[i - 1] = items_[i];
    items_[count_ - 1] = first;
  }

 private:
  int count_;
  std::unique_ptr<T[]> items_;
};

template <class Rule>
struct SampleOf {
  using type = float;
};
template <class Rule>
  requires requires { typename Rule::Sample; }
struct SampleOf<Rule> {
  using type = typename Rule::Sample;
};
template <class Rule>
using Sample = typename SampleOf<Rule>::type;

inline int clamp_index(int64_t i, int extent) {
  return static_cast<int>(std::clamp<int64_t>(i, 0, extent - 1));
}

inline int round_up(int count, int lanes) { return (count + lanes - 1) / lanes * lanes; }

// Pixels q = x0 - pad ... x0 + width + pad - 1 of `row` (c samples each),
// q clamped to [0, row_width - 1], as floats from out[0].
template <typename T, typename S>
void load_padded(S* out, const T* row, int row_width, int x0, int width, int pad, int c) {
  const int64_t begin = int64_t{x0} - pad, end = int64_t{x0} + width + pad;
  const int64_t inner_begin = std::clamp<int64_t>(begin, 0, row_width);
  const int64_t inner_end = std::clamp<int64_t>(end, inner_begin, row_width);
  for (int64_t q = begin; q < std::min(end, inner_begin); ++q)
    for (int ch = 0; ch < c; ++ch) *out++ = static_cast<S>(row[ch]);
  const T* in = row + inner_begin * c;
  for (int64_t i = 0; i < (inner_end - inner_begin) * c; ++i) *out++ = static_cast<S>(in[i]);
  const T* last = row + int64_t{row_width - 1} * c;
  for (int64_t q = std::max(begin, inner_end); q < end; ++q)
    for (int ch = 0; ch < c; ++ch) *out++ = static_cast<S>(last[ch]);
}

inline void scale_row(float* row, int count, float factor) {
  if (factor == 1.0f) return;
  for (int i = 0; i < count; ++i) row[i] *= factor;
}

template <class Rule, typename S>
void apply_scale(S* row, int count, float factor) {
  if constexpr (requires { Rule::scale(row, count, factor); })
    Rule::scale(row, count, factor);
  else
    scale_row(row, count, factor);
}

// Fails a check unless `n` is a usable kernel length: odd and at least 1.
inline void check_kernel_length(int n) { BASE_CHECK(n >= 1 && n % 2 == 1); }

// The 2-D form: convolved pixels where the whole kw x kh window lies inside
// the image, the border band of kw/2 columns and kh/2 rows copied from the
// source; a source no wider than 2 (kw/2) or no taller than 2 (kh/2) is
// all border and comes back as a copy.
template <class Rule>
Image<unsigned char> convolve_2d(const Image<unsigned char>& src, const float* kernel, int kw,
                                 int kh, float scale) {
  BASE_CHECK(kw >= 1);
  check_kernel_length(kh);
  const int w = src.width(), h = src.height(), c = src.channels();
  const int t = kw / 2, o = kh / 2;
  if (2 * int64_t{o} >= h || 2 * int64_t{t} >= w) return src;

  using S = Sample<Rule>;
  Image<unsigned char> result = make_output_image(src, w, h, src.format());
  Scratch scratch(kh + 1);
  const int row_elements = (w + 2 * t) * c + kSlack;
  Table<S*> ring(kh);
  for (int j = 0; j < kh; ++j) ring[j] = scratch.add<S>(row_elements);
  S* acc = scratch.add<S>(w * c + kSlack);
  Table<const S*> tap(kw);
  const int walk = round_up(w * c, Rule::kLanes);
  const float factor = 1.0f / scale;
  const auto source_row = [&](int64_t r) {
    return src.data() + static_cast<size_t>(clamp_index(r, h)) * src.stride();
  };

  for (int j = 0; j < kh; ++j) load_padded(ring[j], source_row(j - o), w, 0, w, t, c);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < kh; ++j) {
      for (int e = 0; e < kw; ++e) tap[e] = ring[j] + e * c;
      Rule::pass(acc, tap.data(), kernel + static_cast<size_t>(j) * kw, kw, j == 0, walk);
    }
    apply_scale<Rule>(acc, walk, factor);
    uint8_t* out = result.data() + static_cast<size_t>(i) * result.stride();
    Rule::store(out, acc, w * c, c);
    load_padded(ring[0], source_row(int64_t{i} + o + 1), w, 0, w, t, c);
    ring.rotate();
    const uint8_t* in = source_row(i);
    const size_t band = static_cast<size_t>(t) * c, right = static_cast<size_t>(w - t) * c;
    std::memcpy(out, in, band);
    std::memcpy(out + right, in + right, band);
  }
  const size_t band = static_cast<size_t>(o) * src.stride();
  std::memcpy(result.data(), src.data(), band);
  std::memcpy(result.data() + static_cast<size_t>(h - o) * src.stride(),
              src.data() + static_cast<size_t>(h - o) * src.stride(), band);
  return result;
}

// The separable schedule over `region` of a w x h source of c samples per
// pixel: rows and columns outside the source take the nearest edge pixel
// (clamped against the whole source, so regions see their neighbours).
// Each pass is multiplied by `factor` unless it is exactly 1; store(y, acc)
// receives region row y (source coordinates) as region.width * c sums.
// Scratch is allocated before the first row is read.
template <class Rule, typename T, class Store>
void separable(const T* src, size_t src_stride, int w, int h, int c, const Rect& region,
               const float* kernel, int n, float factor, Store store) {
  check_kernel_length(n);
  if (region.width <= 0 || region.height <= 0) return;
  const int f = n / 2;
  const int count = region.width * c;
  using S = Sample<Rule>;
  Scratch scratch(n + 2);
  Table<S*> ring(n);
  for (int j = 0; j < n; ++j) ring[j] = scratch.add<S>(count + kSlack);
  S* padded = scratch.add<S>((region.width + 2 * f) * c + kSlack);
  S* acc = scratch.add<S>(count + kSlack);
  Table<const S*> tap(n);
  for (int e = 0; e < n; ++e) tap[e] = padded + e * c;
  const int walk = round_up(count, Rule::kLanes);

  int step = 0;
  for (int64_t r = int64_t{region.y} - f; r < int64_t{region.y} + region.height + f; ++r, ++step) {
    load_padded(padded, src + static_cast<size_t>(clamp_index(r, h)) * src_stride, w, region.x,
                region.width, f, c);
    S* slot = ring[std::min(step, n - 1)];
    Rule::pass(slot, tap.data(), kernel, n, true, walk);
    apply_scale<Rule>(slot, walk, factor);
    if (step < n - 1) continue;
    Rule::pass(acc, ring.data(), kernel, n, true, walk);
    apply_scale<Rule>(acc, walk, factor);
    store(static_cast<int>(r - f), acc);
    ring.rotate();
  }
}

// Whole-image separable body: a new image, every pixel computed.
template <class Rule>
Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel,
                                        int n, float scale) {
  check_kernel_length(n);
  Image<unsigned char> result = make_output_image(src, src.width(), src.height(), src.format());
  const int c = src.channels();
  separable<Rule>(src.data(), src.stride(), src.width(), src.height(), c,
                  Rect{0, 0, src.width(), src.height()}, kernel, n, 1.0f / scale,
                  [&](int y, const Sample<Rule>* acc) {
                    Rule::store(result.data() + static_cast<size_t>(y) * result.stride(), acc,
                                src.width() * c, c);
                  });
  return result;
}

// Fails a check unless `region` lies inside both images and dst has the
// source's channel count.
inline void check_region(const Image<unsigned char>& dst, const Rect& region,
                         const Image<unsigned char>& src) {
  BASE_CHECK(dst.channels() == src.channels());
  BASE_CHECK(region.x >= 0 && region.y >= 0 && region.width >= 0 && region.height >= 0);
  BASE_CHECK(int64_t{region.x} + region.width <= std::min(src.width(), dst.width()));
  BASE_CHECK(int64_t{region.y} + region.height <= std::min(src.height(), dst.height()));
}

// Region body: only the region's pixels of dst are written.
template <class Rule>
void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale) {
  check_kernel_length(n);
  check_region(dst, region, src);
  const int c = src.channels();
  separable<Rule>(src.data(), src.stride(), src.width(), src.height(), c, region, kernel, n,
                  1.0f / scale, [&](int y, const Sample<Rule>* acc) {
                    Rule::store(dst.data() + static_cast<size_t>(y) * dst.stride() +
                                    static_cast<size_t>(region.x) * c,
                                acc, region.width * c, c);
                  });
}

// A rows x columns float plane smoothed along rows, then columns; results
// to `out`, or over the plane when out is null. Unclamped floats.
template <class Rule>
void convolve_float_plane(float* plane, int rows, int columns, const float* kernel, int n,
                          float* out, float factor) {
  check_kernel_length(n);
  if (rows < 1 || columns < 1) return;
  float* target = out != nullptr ? out : plane;
  separable<Rule>(static_cast<const float*>(plane), static_cast<size_t>(columns), columns, rows, 1,
                  Rect{0, 0, columns, rows}, kernel, n, factor, [&](int y, const float* acc) {
                    std::memcpy(target + static_cast<size_t>(y) * columns, acc,
                                static_cast<size_t>(columns) * sizeof(float));
                  });
}

// One horizontal pass over `pixels` pixels of `channels` floats.
template <class Rule>
void row_pass(float* acc, const float* padded, const float* kernel, int n, bool fresh,
              float factor, int pixels, int channels) {
  Table<const float*> tap(n);
  for (int e = 0; e < n; ++e) tap[e] = padded + e * channels;
  const int walk = round_up(pixels * channels, Rule::kLanes);
  Rule::pass(acc, tap.data(), kernel, n, fresh, walk);
  apply_scale<Rule>(acc, walk, factor);
}

// The channel routing of the Advanced SIMD family: four channels in the
// 2-D form, one and four in the separable and region forms; every other
// count goes to the portable body with the arguments unchanged.
template <class Rule>
Image<unsigned char> fast_convolve(const Image<unsigned char>& src, const float* kernel, int kw,
                                   int kh, float scale) {
  if (src.channels() != 4) return generic::convolve(src, kernel, kw, kh, scale);
  return convolve_2d<Rule>(src, kernel, kw, kh, scale);
}

template <class Rule>
Image<unsigned char> fast_convolve_separable(const Image<unsigned char>& src, const float* kernel,
                                             int n, float scale) {
  if (src.channels() != 4 && src.channels() != 1)
    return generic::convolve_separable(src, kernel, n, scale);
  return convolve_separable<Rule>(src, kernel, n, scale);
}

template <class Rule>
void fast_convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                                    const Image<unsigned char>& src, const float* kernel, int n,
                                    float scale) {
  if (src.channels() != 4 && src.channels() != 1)
    return generic::convolve_separable_region(dst, region, src, kernel, n, scale);
  convolve_separable_region<Rule>(dst, region, src, kernel, n, scale);
}

}  // inline namespace VELTRIX_CONVOLUTION_ISA
}  // namespace base::convolution
