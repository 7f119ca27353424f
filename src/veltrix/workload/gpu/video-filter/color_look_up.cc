/*
 * Grades an image on the CPU by placing each pixel's red, green and blue between the nodes of a
 * cubic colour table and blending the nodes around that point. color_look_up() checks its
 * arguments once and derives the domain minimum and node spacing per axis. Each pixel then passes
 * through axis_position() on three axes, one of the two blends, and to_sample(). The helpers check
 * nothing themselves: they rely on those checks and on the clamping of indices in axis_position().
 */
#include "veltrix/workload/gpu/video-filter/color_look_up.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/image/image_format.h"
#include "veltrix/check_exception.h"

namespace veltrix {

namespace {

// v within lo..hi; NaN gives lo, so no index or sample is ever taken from
// it.
float clamp_to(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

// Where one sample falls on one table axis.
struct AxisPosition {
  // Nodes on either side of the sample, both within 0..n-1. They are equal when the sample sits on
  // a node or outside the domain.
  int lower;
  int upper;
  // Distance from the lower node, in node spacings.
  float fraction;
};

// With a domain of 0..1 and n = 33 the spacing is 1/32, so sample 128 gives x = 16.06: lower 16,
// upper 17, fraction about 0.06. Sample 255 gives x = 32, where both indices are 32 and the
// fraction is 0.
AxisPosition axis_position(unsigned char sample, float minimum, float step, int n) {
  const float x = (static_cast<float>(sample) / 255.0f - minimum) / step;
  const float last = static_cast<float>(n - 1);
  AxisPosition p;
  p.lower = static_cast<int>(clamp_to(std::floor(x), 0.0f, last));
  p.upper = static_cast<int>(clamp_to(std::ceil(x), 0.0f, last));
  // From the clamped index: outside the domain the fraction leaves 0..1.
  p.fraction = x - static_cast<float>(p.lower);
  return p;
}

// Borrows the vector's storage, so the vector must outlive the table and keep its size.
class Table {
 public:
  Table(const std::vector<float>& lut, int n) : lut_(lut.data()), n_(n) {}
  const float* node(int r, int g, int b) const {
    const size_t n = static_cast<size_t>(n_);
    // Red varies fastest, then green, then blue, with three floats per node. For n = 33, node (1,
    // 2, 3) is number 1 + 66 + 3267 = 3334 and starts at float 10002. Indices are not checked
    // here.
    return lut_ + 3 * (static_cast<size_t>(r) + n * static_cast<size_t>(g) +
                       n * n * static_cast<size_t>(b));
  }

 private:
  const float* lut_;
  int n_;
};

// (1 - f) a + f b as one fused step.
float mix(float a, float b, float f) { return std::fma(f, b, (1.0f - f) * a); }

// Halves the corners axis by axis: eight become four along red, two along green and one along
// blue. The digits in a corner's name stand for red, green and blue, 1 being the upper node. On an
// axis outside the domain both nodes are the same, so an out-of-range fraction cancels out.
void trilinear(const Table& t, const AxisPosition& r, const AxisPosition& g,
               const AxisPosition& b, float out[3]) {
  const float* c000 = t.node(r.lower, g.lower, b.lower);
  const float* c100 = t.node(r.upper, g.lower, b.lower);
  const float* c010 = t.node(r.lower, g.upper, b.lower);
  const float* c110 = t.node(r.upper, g.upper, b.lower);
  const float* c001 = t.node(r.lower, g.lower, b.upper);
  const float* c101 = t.node(r.upper, g.lower, b.upper);
  const float* c011 = t.node(r.lower, g.upper, b.upper);
  const float* c111 = t.node(r.upper, g.upper, b.upper);
  for (int c = 0; c < 3; ++c) {
    const float e00 = mix(c000[c], c100[c], r.fraction);
    const float e10 = mix(c010[c], c110[c], r.fraction);
    const float e01 = mix(c001[c], c101[c], r.fraction);
    const float e11 = mix(c011[c], c111[c], r.fraction);
    const float e0 = mix(e00, e10, g.fraction);
    const float e1 = mix(e01, e11, g.fraction);
    out[c] = mix(e0, e1, b.fraction);
  }
}

// Blends four nodes instead of eight, walking from C0 to C1 one axis at a time in order of falling
// fraction. The weights 1 - hi, hi - mid, mid - lo and lo add up to 1. Fractions 0.75, 0.5 and
// 0.125 for red, green and blue weigh C0 by 0.25, the red step A by 0.25, the red-green step B by
// 0.375 and C1 by 0.125.
void tetrahedral(const Table& t, const AxisPosition& r, const AxisPosition& g,
                 const AxisPosition& b, float out[3]) {
  const float fr = r.fraction, fg = g.fraction, fb = b.fraction;
  const float lo = std::fmin(fr, std::fmin(fg, fb));
  const float hi = std::fmax(fr, std::fmax(fg, fb));
  // The middle fraction is what remains after taking the extremes from the sum, which needs no
  // sorting.
  const float mid = fr + fg + fb - (lo + hi);
  const float* c0 = t.node(r.lower, g.lower, b.lower);
  const float* c1 = t.node(r.upper, g.upper, b.upper);
  // A: one step from C0 along the largest fraction's axis; B: along the
  // two largest. Ties pick the branch exactly as the kernels do.
  const float* a;
  const float* bb;
  // The branches only order the three axes. At a tie the node between the two tied steps has a
  // weight of zero, up to rounding, so either order gives nearly the same colour.
  if (fr > fg) {
    if (fr > fb) {
      a = t.node(r.upper, g.lower, b.lower);
      bb = fb < fg ? t.node(r.upper, g.upper, b.lower) : t.node(r.upper, g.lower, b.upper);
    } else {
      a = t.node(r.lower, g.lower, b.upper);
      bb = t.node(r.upper, g.lower, b.upper);
    }
  } else if (fr > fb) {
    a = t.node(r.lower, g.upper, b.lower);
    bb = t.node(r.upper, g.upper, b.lower);
  } else if (fb < fg) {
    a = t.node(r.lower, g.upper, b.lower);
    bb = t.node(r.lower, g.upper, b.upper);
  } else {
    a = t.node(r.lower, g.lower, b.upper);
    bb = t.node(r.lower, g.upper, b.upper);
  }
  for (int c = 0; c < 3; ++c) {
    float v = (1.0f - hi) * c0[c];
    v = std::fma(lo, c1[c], v);
    v = std::fma(hi - mid, a[c], v);
    out[c] = std::fma(mid - lo, bb[c], v);
  }
}

// Truncates rather than rounds: 0.5 becomes 127.5 and then 127. A NaN becomes 0 through
// clamp_to().
unsigned char to_sample(float v) {
  return static_cast<unsigned char>(static_cast<int>(clamp_to(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

base::Image<unsigned char> color_look_up(const base::Image<unsigned char>& frame,
                                         const std::vector<float>& lut,
                                         const std::vector<float>& lut_range, int lut_resolution,
                                         int interpolation) {
  const int channels = frame.channels();
  VELTRIX_CHECK(channels == 4);
  // In 64 bits: n^3 * 3 overflows an int from n = 895.
  const int64_t n = lut_resolution;
  VELTRIX_CHECK(n >= 0 && lut.size() == static_cast<uint64_t>(n * n * n * 3));
  // One node per axis would divide by zero below.
  VELTRIX_CHECK(lut_resolution >= 2);
  VELTRIX_CHECK(lut_range.size() == 6);
  // The strict comparison keeps the spacing below from being zero or negative, and also rejects a
  // NaN bound.
  for (int c = 0; c < 3; ++c) VELTRIX_CHECK(lut_range[c] < lut_range[c + 3]);

  const int width = frame.width(), height = frame.height();
  base::Image<unsigned char> result(width, height, frame.format(), frame.alignment());
  if (width <= 0 || height <= 0) return result;
  VELTRIX_CHECK(interpolation == kTrilinearInterpolation ||
                interpolation == kTetrahedralInterpolation);

  float minimum[3], step[3];
  for (int c = 0; c < 3; ++c) {
    minimum[c] = lut_range[c];
    // n nodes have n - 1 gaps between them, hence the divisor.
    step[c] = (lut_range[c + 3] - lut_range[c]) / static_cast<float>(lut_resolution - 1);
  }
  const Table table(lut, lut_resolution);
  for (int y = 0; y < height; ++y) {
    // Rows are found by stride, since alignment can pad them beyond width * 4 bytes.
    const unsigned char* in = frame.data() + static_cast<size_t>(y) * frame.stride();
    unsigned char* out = result.data() + static_cast<size_t>(y) * result.stride();
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      const AxisPosition r = axis_position(in[0], minimum[0], step[0], lut_resolution);
      const AxisPosition g = axis_position(in[1], minimum[1], step[1], lut_resolution);
      const AxisPosition b = axis_position(in[2], minimum[2], step[2], lut_resolution);
      float v[3];
      if (interpolation == kTrilinearInterpolation)
        trilinear(table, r, g, b, v);
      else
        tetrahedral(table, r, g, b, v);
      out[0] = to_sample(v[0]);
      out[1] = to_sample(v[1]);
      out[2] = to_sample(v[2]);
      out[3] = 255;
    }
  }
  return result;
}

}  // namespace veltrix
