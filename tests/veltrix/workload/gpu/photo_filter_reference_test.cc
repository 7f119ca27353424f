// The photo filter's CPU reference against independent results: hand-worked
// pixels, OpenCV's filters with replicated borders, and the image library's
// operations applied one by one.
#include "veltrix/workload/gpu/photo-filter/photo_filter_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/image/blend.h"
#include "base/image/composite.h"
#include "base/image/filter.h"
#include "base/image/image_format.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/photo-filter/blend.h"
#include "veltrix/workload/gpu/photo-filter/convolution_2d.h"
#include "veltrix/workload/gpu/photo-filter/pixel_filter.h"

namespace veltrix {
namespace {

using Picture = base::Image<unsigned char>;
// Passed as the alignment of the pictures made here. Rows may therefore be padded, which is why
// pixels are addressed through stride() and not through 4 * width.
constexpr int kAlignment = 256;

// Builds a repeatable test picture: a slanted ramp with a different offset per channel, plus noise
// from `seed`. The ramp stays within 0..199 and the noise within 0..55, so a sum is at most 254
// and the cast to a byte never wraps. Alpha varies like the colours.
Picture picture(int w, int h, unsigned seed = 1) {
  Picture p(w, h, base::kImageFormatRGBA, kAlignment);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        // A linear congruential step that relies on unsigned wrap-around. The low bits of such a
        // generator repeat quickly, so the noise is taken from bit 16 upwards.
        seed = seed * 1103515245u + 12345u;
        p.data()[size_t(y) * p.stride() + 4 * x + c] =
            static_cast<unsigned char>((x * 9 + y * 5 + c * 60) % 200 + (seed >> 16) % 56);
      }
  return p;
}

// Largest gap between two bytes at the same place, alpha included and row padding left out. The
// loops follow the size of `a`, so `b` must be at least as large; 0 means equal pixels.
int largest_difference(const Picture& a, const Picture& b) {
  int largest = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int i = 0; i < 4 * a.width(); ++i)
      largest = std::max(largest, std::abs(int(a.data()[size_t(y) * a.stride() + i]) -
                                           int(b.data()[size_t(y) * b.stride() + i])));
  return largest;
}

bool same_layout(const Picture& a, const Picture& b) {
  return a.width() == b.width() && a.height() == b.height() && a.format() == b.format() &&
         a.stride() == b.stride();
}

// Runs the reference on JSON text. With the default empty filter list, an operation that needs a
// look's definitions throws.
Picture reference(const Picture& in, const std::string& operations,
                  const std::string& filters = "{}") {
  return photo_filter_reference(json::parse(filters), in, json::parse(operations));
}

// A view on the picture's own memory, with no copy: the picture must outlive the Mat. The
// const_cast only satisfies cv::Mat's constructor, so the result is to be used as a source and not
// written to.
cv::Mat as_mat(const Picture& p) {
  return cv::Mat(p.height(), p.width(), CV_8UC4, const_cast<unsigned char*>(p.data()),
                 size_t(p.stride()));
}

// Copies row by row because OpenCV's row step and the picture's stride can differ. Expects four
// 8-bit channels.
Picture from_mat(const cv::Mat& m) {
  Picture p(m.cols, m.rows, base::kImageFormatRGBA, kAlignment);
  for (int y = 0; y < m.rows; ++y)
    std::copy_n(m.ptr<unsigned char>(y), 4 * m.cols, p.data() + size_t(y) * p.stride());
  return p;
}

TEST(PhotoFilterReferenceTest, NothingToDoGivesAnExactCopy) {
  const Picture in = picture(37, 23);
  // Neither "posterize" nor "multiply" is an operation type the reference knows, and it skips them
  // without an error. A known type with a missing parameter does throw, as the last test shows.
  for (const char* operations : {"[]", R"([{"type": "posterize"}, {"type": "multiply"}])"}) {
    const Picture out = reference(in, operations);
    EXPECT_TRUE(same_layout(out, in)) << operations;
    // The result must have pixels of its own, not share the input's.
    EXPECT_NE(out.data(), in.data());
    EXPECT_EQ(largest_difference(out, in), 0) << operations;
  }
}

// Five taps over 255, 255, 255, 255, 254 sum to 254.8: stored 254, not 255.
TEST(PhotoFilterReferenceTest, BoxBlursTruncate) {
  Picture row(5, 1, base::kImageFormatRGBA, kAlignment);
  // The odd value sits in the middle so that each of the five windows meets it exactly once: at x
  // = 0 the taps read pixels 0, 0, 0, 1, 2, and at x = 4 they read 2, 3, 4, 4, 4. One expected
  // value therefore serves the borders as well.
  for (int x = 0; x < 5; ++x) std::fill_n(row.data() + 4 * x, 4, x == 2 ? 254 : 255);
  const Picture h = reference(row, R"([{"type": "horizontal motion blur", "kernel dim": 5}])");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(h.data()[i], 254) << i;
  Picture column(1, 5, base::kImageFormatRGBA, kAlignment);
  for (int y = 0; y < 5; ++y) std::fill_n(column.data() + y * column.stride(), 4, y == 2 ? 254 : 255);
  const Picture v = reference(column, R"([{"type": "vertical motion blur", "kernel dim": 5}])");
  for (int y = 0; y < 5; ++y) EXPECT_EQ(v.data()[y * v.stride()], 254) << y;
}

// Along a single pixel every tap reads that pixel: the sum of dim times
// v / dim in single precision, truncated (nine ninths of some v fall just
// short of v). Dim 1 is one tap of 1: the picture unchanged.
TEST(PhotoFilterReferenceTest, BoxBlursAlongOnePixel) {
  const struct {
    int w, h;
    const char* operations;
    int dim;
  } cases[] = {
      {1, 17, R"([{"type": "horizontal motion blur", "kernel dim": 9}])", 9},
      {17, 1, R"([{"type": "vertical motion blur", "kernel dim": 9}])", 9},
      {1, 17, R"([{"type": "horizontal motion blur", "kernel dim": 3}])", 3},
      {31, 19, R"([{"type": "horizontal motion blur", "kernel dim": 1}])", 1},
      {31, 19, R"([{"type": "vertical motion blur", "kernel dim": 1}])", 1},
  };
  for (const auto& c : cases) {
    const Picture in = picture(c.w, c.h);
    const Picture out = reference(in, c.operations);
    const float tap = 1.0f / float(c.dim);
    int changed = 0;
    for (int y = 0; y < c.h; ++y)
      for (int i = 0; i < 4 * c.w; ++i) {
        const unsigned char v = in.data()[y * in.stride() + i];
        // Added tap by tap in float, since each addition rounds. One multiplication by dim, or a
        // sum in double, could end on the other side of a whole number and truncate differently.
        float sum = 0.0f;
        for (int j = 0; j < c.dim; ++j) sum += tap * float(v);
        ASSERT_EQ(out.data()[y * out.stride() + i], static_cast<unsigned char>(sum)) << c.operations;
        changed += out.data()[y * out.stride() + i] != v;
      }
    // Makes sure the nine-tap cases really reach a sum that falls short. Without it the test would
    // pass even if the input held no such value.
    if (c.dim == 9) EXPECT_GT(changed, 0);
    if (c.dim == 1) EXPECT_EQ(changed, 0);
  }
}

// OpenCV's box and diagonal filters round where the reference truncates:
// at most one level apart. The horizontal and vertical blurs are told apart.
TEST(PhotoFilterReferenceTest, BlursMatchOpenCV) {
  const Picture in = picture(41, 29, 7);
  cv::Mat horizontal, vertical, diagonal;
  cv::blur(as_mat(in), horizontal, cv::Size(7, 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  cv::blur(as_mat(in), vertical, cv::Size(1, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  std::vector<float> weights;
  // Fills 25 weights row by row, which reshape(1, 5) turns from a column into a 5 x 5 matrix of
  // one channel. filter2D does not flip its kernel, but a main diagonal is the same after a half
  // turn, so the result is the same.
  motion_blur_kernel_2d(weights, 5);
  cv::filter2D(as_mat(in), diagonal, -1, cv::Mat(weights).reshape(1, 5), cv::Point(-1, -1), 0,
               cv::BORDER_REPLICATE);
  // The 2-D convolution leaves a band of two pixels as it was.
  for (int y = 0; y < in.height(); ++y)
    for (int x = 0; x < in.width(); ++x)
      if (x < 2 || x >= in.width() - 2 || y < 2 || y >= in.height() - 2)
        diagonal.at<cv::Vec4b>(y, x) = as_mat(in).at<cv::Vec4b>(y, x);
  const Picture h = reference(in, R"([{"type": "horizontal motion blur", "kernel dim": 7}])");
  const Picture v = reference(in, R"([{"type": "vertical motion blur", "kernel dim": 5}])");
  const Picture d = reference(in, R"([{"type": "diagonal motion blur", "kernel dim": 5}])");
  EXPECT_LE(largest_difference(h, from_mat(horizontal)), 1);
  EXPECT_LE(largest_difference(v, from_mat(vertical)), 1);
  EXPECT_LE(largest_difference(d, from_mat(diagonal)), 1);
  // A guard on the test itself: if both blurs ran along the same axis, the results would be much
  // closer than on this noisy picture.
  EXPECT_GT(largest_difference(h, v), 10);
  EXPECT_EQ(reference(in, R"([{"type": "diagonal motion blur", "kernel dim": 5}])").stride(),
            in.stride());
}

TEST(PhotoFilterReferenceTest, OperationsApplyInOrderToTheWorkingImage) {
  const Picture in = picture(23, 17, 3);
  const char* filters = R"({
    "kelvin": [{"technique": "blend", "mode": "color-dodge", "color-mode": "background",
                "color": [0.2, 0.1, 0.3, 0.5]},
               {"technique": "blend", "mode": "overlay", "color-mode": "foreground",
                "color": [0.7, 0.5, 0.1, 0.4]}],
    "brannan": [{"technique": "pixel filter",
                 "filter-matrix": [{"type": "sepia", "factor": 0.5}, {"type": "contrast", "factor": 1.4}]},
                {"technique": "blend", "mode": "lighten", "color-mode": "background",
                 "color": [0.6, 0.2, 0.8, 0.3]}]})";
  const Picture out = reference(in, R"([{"type": "brightness", "factor": 1.3},
      {"type": "horizontal motion blur", "kernel dim": 3},
      {"type": "manual-levels", "black-point": [0.1, 0.1, 0.0], "white-point": [0.9, 1.0, 0.8]},
      {"type": "kelvin"}, {"type": "brannan"},
      {"type": "blend", "mode": "multiply", "color-mode": "background", "color": [0.5, 0.5, 0.5, 0.5]}])",
                                filters);
  // The expected picture goes through the library's functions in place, in the order of the
  // operations and, inside a look, in the order of its technique list. Bytes are stored between
  // steps, so a swapped pair would show in the exact comparison below.
  Picture expected = in;
  base::filter(expected, base::brightness_matrix(1.3f));
  box_blur_horizontal(expected, 3);
  base::contrast_generic(expected, 0.1f, 0.1f, 0.0f, 0.9f, 1.0f, 0.8f);
  base::blend(expected, {0.2f, 0.1f, 0.3f, 0.5f}, base::kBlendModeColorDodge, base::kBlendColorBackground);
  base::blend(expected, {0.7f, 0.5f, 0.1f, 0.4f}, base::kBlendModeOverlay, base::kBlendColorForeground);
  // The two entries of the list are combined into one matrix and applied in one pass, so bytes are
  // rounded once and not after each entry.
  base::filter(expected, filter_matrix_from_list(json::parse(
                             R"({"filter-matrix": [{"type": "sepia", "factor": 0.5},
                                                   {"type": "contrast", "factor": 1.4}]})")));
  base::blend(expected, {0.6f, 0.2f, 0.8f, 0.3f}, base::kBlendModeLighten, base::kBlendColorBackground);
  // An unknown mode blends as colour dodge.
  base::blend(expected, {0.5f, 0.5f, 0.5f, 0.5f}, base::kBlendModeColorDodge, base::kBlendColorBackground);
  EXPECT_EQ(largest_difference(out, expected), 0);
  // Manual levels from black 0 to white 1 change nothing.
  EXPECT_EQ(largest_difference(
                reference(in, R"([{"type": "manual-levels", "black-point": [0, 0, 0], "white-point": [1, 1, 1]}])"),
                in),
            0);
}

TEST(PhotoFilterReferenceTest, ParameterErrorsEndTheReference) {
  const Picture in = picture(9, 5);
  // The lambda turns the exception into its message. If nothing is thrown it returns a text
  // without the condition, and the search fails the test.
  EXPECT_NE([&] {
    try {
      reference(in, R"([{"type": "vertical motion blur", "kernel dim": 4}])");
    } catch (const CheckException& e) {
      return std::string(e.what());
    }
    return std::string();
  }().find("dim % 2 == 1"),
            std::string::npos);
  EXPECT_THROW(reference(in, R"([{"type": "manual-levels", "black-point": [0, 0, 1.5], "white-point": [1, 1, 1]}])"),
               CheckException);
  // A blur without its sigma fails while the JSON is read, not in a range check, hence the other
  // exception type.
  EXPECT_THROW(reference(in, R"([{"type": "gaussian blur"}])"), std::runtime_error);
  // A look without its definitions in the filter list.
  EXPECT_THROW(reference(in, R"([{"type": "maven"}])"), std::runtime_error);
}

}  // namespace
}  // namespace veltrix
