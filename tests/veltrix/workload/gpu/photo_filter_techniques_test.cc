// The photo filter's techniques: the factory's name table, each technique's
// accepted operation types, the host-side weights, matrices and colours,
// and on PoCL every operation run IN -> technique(s) -> OUT on a 97 x 61
// picture against an independent oracle (OpenCV's filters with replicated
// borders, the image library's blend, hand-worked pixels).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <cstdio>
#include <filesystem>
#include <tuple>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/asset_manager.h"
#include "base/asset_test_support.h"
#include "base/image/blend.h"
#include "base/image/composite.h"
#include "base/image/histogram.h"
#include "base/image/gaussian_blur.h"
#include "base/image/filter.h"
#include "base/image/image.h"
#include "base/image/image_format.h"
#include "base/json.h"
#include "base/path_service.h"
#include "gpu_workload_fixture.h"
#include "kvrx/tree_packer.h"
#include "thorium/common.h"
#include "thorium/optimizer.h"
#include "veltrix/check_exception.h"
#include "veltrix/opencl_compute_layer.h"
#include "veltrix/workload/gpu/photo-filter/blend.h"
#include "veltrix/workload/gpu/photo-filter/color_histogram_normalization.h"
#include "veltrix/workload/gpu/photo-filter/composite.h"
#include "veltrix/workload/gpu/photo-filter/convolution_1d.h"
#include "veltrix/workload/gpu/photo-filter/convolution_2d.h"
#include "veltrix/workload/gpu/photo-filter/filter_technique_factory.h"
#include "veltrix/workload/gpu/photo-filter/manual_normalization.h"
#include "veltrix/workload/gpu/photo-filter/pixel_filter.h"

namespace veltrix {
namespace {

using Picture = base::Image<unsigned char>;
// Used for the host pictures and for the image buffers of the chains alike. Rows can be padded, so
// pixels are reached through stride().
constexpr int kAlignment = 256;

// Gradients in R and G, hard-edged blocks in B, saturated corners and a
// varying alpha: every filter has edges, ramps and clipping to get right.
Picture fixture_picture() {
  // Both sides are prime, so no group size above 1 divides them and the work groups always
  // overhang the right and bottom edges. The overlay of the composite tests has the same size.
  const int w = 97, h = 61;
  Picture p(w, h, base::kImageFormatRGBA, kAlignment);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* q = p.data() + size_t(y) * p.stride() + 4 * x;
      // Red runs over the full range along x: column 0 gives 0, column 48 gives 127 and column 96
      // gives 255. Green does the same along y over 61 rows.
      q[0] = static_cast<unsigned char>(x * 255 / (w - 1));
      q[1] = static_cast<unsigned char>(y * 255 / (h - 1));
      // A checkerboard of 8 x 8 blocks. The jumps between 20 and 230 make blurs and the sharpening
      // show errors at edges.
      q[2] = ((x / 8 + y / 8) % 2) ? 230 : 20;
      q[3] = static_cast<unsigned char>(255 - (x + y) % 64);
      // The first corner is opaque white. The opposite one is black but keeps its varying alpha,
      // which lies between 192 and 255, so a filter that mixes alpha into black shows up.
      if (x < 10 && y < 10) q[0] = q[1] = q[2] = q[3] = 255;
      if (x >= w - 10 && y >= h - 10) q[0] = q[1] = q[2] = 0;
    }
  return p;
}

// A view, not a copy: the picture has to stay alive while the Mat is used, and the Mat must only
// be read. Passing the stride as row step lets OpenCV skip the padding.
cv::Mat as_mat(const Picture& p) {
  return cv::Mat(p.height(), p.width(), CV_8UC4, const_cast<unsigned char*>(p.data()),
                 size_t(p.stride()));
}

// Takes a Mat of four 8-bit channels and copies only the 4 * cols bytes of each row, as the two
// row steps need not agree.
Picture from_mat(const cv::Mat& m) {
  Picture p(m.cols, m.rows, base::kImageFormatRGBA, kAlignment);
  for (int y = 0; y < m.rows; ++y)
    std::copy_n(m.ptr<unsigned char>(y), 4 * m.cols, p.data() + size_t(y) * p.stride());
  return p;
}

// Both measures come from one pass: the worst byte, and how many bytes are close enough. A few bad
// pixels raise the first and barely move the second.
struct Difference {
  int largest = 0;
  double within = 0.0;  // fraction of samples within the tolerance
};

// Counts bytes, not pixels, with alpha among them. The loops follow `a`, so `b` must have the same
// size, and neither may be empty or the fraction becomes 0 / 0. On a 97 x 61 picture there are
// 23668 bytes, so a limit of 0.98 lets 473 of them lie outside the tolerance.
Difference difference(const Picture& a, const Picture& b, int tolerance) {
  Difference d;
  size_t good = 0, total = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int i = 0; i < 4 * a.width(); ++i) {
      const int e = std::abs(int(a.data()[size_t(y) * a.stride() + i]) -
                             int(b.data()[size_t(y) * b.stride() + i]));
      d.largest = std::max(d.largest, e);
      good += e <= tolerance;
      ++total;
    }
  d.within = double(good) / double(total);
  return d;
}

json::Value parse(const std::string& text) { return json::parse(text); }

// One step of a chain: the operation object and the technique definition.
struct Step {
  // What a command asks for: the type and its parameters, such as a factor or a kernel dim.
  std::string operation;
  // What a filter list says about that type: the technique's name and, for a look, its matrix list
  // or its colour and modes.
  std::string definition;
};

// Gives the tests a session for techniques that are only built, and run_chain() for those that are
// run. Without a device the session stays null, so a test has to begin with REQUIRE_SESSION()
// before it touches buffers().
class PhotoFilterTechniqueTest : public test::GPUWorkloadTest {
 protected:
  void SetUp() override {
    options_ = options(1);
    // SetUp returns quietly here and leaves the decision to the test body.
    if (!has_device(options_)) return;
    session_ = std::make_unique<OpenCLComputeSession>(options_.platform_handle,
                                                      options_.device_handle, "PhotoFilterTest");
  }

  // Dereferences the session, so it may only be called after REQUIRE_SESSION().
  thorium::BufferManager* buffers() { return session_->buffers(); }

  // `input` through the chain of techniques on the device, every kernel
  // launched with `local` work items per group.
  Picture run_chain(const Picture& input, const std::vector<Step>& chain,
                    const thorium::Size3& local) {
    // A session per call keeps the buffers and the "chain" queue of one run apart from those of
    // the last, and apart from the fixture's session_.
    OpenCLComputeSession session(options_.platform_handle, options_.device_handle, "Chain");
    thorium::BufferManager* buffers = session.buffers();
    const int w = input.width(), h = input.height();
    // Created as 0 x 0; the size and the pixels come with the assignment to host() below. The
    // other images have no host picture to follow and are given w x h.
    auto* in = buffers->add_image_buffer(thorium::kInput, thorium::kDeviceImageRGBA8,
                                         thorium::kMemoryReadOnly, true, false, 0, 0, kAlignment);
    in->host() = input;
    // Ends up one longer than the chain: the input, one image between each pair of techniques, and
    // the output. Technique i reads images[i] and writes images[i + 1], so a two-step blur goes in
    // -> images[1] -> out. The chain must not be empty, or nothing would write the output.
    std::vector<thorium::ImageBuffer<unsigned char>*> images = {in};
    for (size_t i = 1; i < chain.size(); ++i)
      images.push_back(buffers->add_image_buffer(thorium::kDevice, thorium::kDeviceImageRGBA8,
                                                 thorium::kMemoryReadWrite, true, false, w, h,
                                                 kAlignment));
    images.push_back(buffers->add_image_buffer(thorium::kOutput, thorium::kDeviceImageRGBA8,
                                               thorium::kMemoryWriteOnly, true, false, w, h,
                                               kAlignment));
    // Holds the techniques until the result has been read back, as the recorded kernels work on
    // buffers the techniques set up.
    std::vector<std::unique_ptr<FilterTechnique>> techniques;
    for (size_t i = 0; i < chain.size(); ++i)
      techniques.push_back(create_filter_technique(parse(chain[i].operation),
                                                   parse(chain[i].definition), w, h, buffers,
                                                   images[i], images[i + 1]));
    // Has to follow the construction of the techniques, because their constructors add buffers too
    // (weights, colours, grey values, overlays), and to precede the recording of the kernels.
    buffers->allocate();
    thorium::Optimizer optimizer(session.device());
    for (auto& technique : techniques) {
      // Recording comes first, since the kernels exist for the test only afterwards; then their
      // local sizes are replaced. A launch over a flat count gets the product, so {7, 3, 1}
      // becomes 21 items along x. The test for h > 1 is there because a plain launch over a
      // picture of one row looks one-dimensional as well.
      technique->apply(session.kernels(), &optimizer, "chain");
      for (thorium::Kernel* kernel : recorded_kernels(technique.get())) {
        // One-dimensional launches take the group's item count along x.
        if (kernel->global_size()[1] == 1 && kernel->global_size()[2] == 1 && h > 1)
          kernel->set_local_size({local[0] * local[1], 1, 1});
        else
          kernel->set_local_size(local);
      }
    }
    std::vector<std::string> queues = {"chain"};
    // The local sizes are settled before the queue is enqueued. After that the order is fixed: the
    // input must be on the device before the kernels run, and the output must come back before its
    // host picture is read.
    session.kernels()->enqueue(queues);
    buffers->upload();
    session.kernels()->execute("chain", false);
    buffers->download();
    // Returned by value, as the buffer belongs to the session that ends with this function.
    return images.back()->host();
  }

  // Finds the concrete class by trying casts, because each class exposes its kernels in its own
  // way. A technique class that is not listed yields an empty vector, and run_chain() would then
  // silently leave its local sizes alone; a new class needs a line here.
  static std::vector<thorium::Kernel*> recorded_kernels(FilterTechnique* technique) {
    if (auto* t = dynamic_cast<Convolution1D*>(technique)) return {t->kernel()};
    if (auto* t = dynamic_cast<Convolution2D*>(technique)) return {t->kernel()};
    if (auto* t = dynamic_cast<PixelFilter*>(technique)) return {t->kernel()};
    if (auto* t = dynamic_cast<Blend*>(technique)) return {t->kernel()};
    if (auto* t = dynamic_cast<ManualNormalization*>(technique)) return {t->kernel()};
    if (auto* t = dynamic_cast<Composite*>(technique)) return {t->kernel()};
    // Normalising levels takes three kernels: grey values, their range, then the stretch. They all
    // need a local size.
    if (auto* t = dynamic_cast<ColorHistogramNormalization*>(technique))
      return {t->gray_kernel(), t->range_kernel(), t->normalize_kernel()};
    return {};
  }

  WorkloadOptions options_;
  // Null when there is no device.
  std::unique_ptr<OpenCLComputeSession> session_;
};

#define REQUIRE_SESSION() VELTRIX_REQUIRE_OPENCL(options_)

// Runs `f` and returns the message of the expected exception type. An exception of another type
// passes through and fails the test, and a normal return gives "no error", which contains none of
// the texts the tests search for.
template <typename Exception>
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no error";
}

// ---- Host side: weights, matrices, colours, names (no kernels run) ----

TEST(PhotoFilterWeightsTest, MotionBlurWeightsAreEqualOddTaps) {
  // A single tap has weight 1. In general each tap is 1 / dim, which is 0.33333334 for three taps
  // in single precision.
  EXPECT_EQ(motion_blur_kernel_1d(1), std::vector<float>{1.0f});
  EXPECT_EQ(motion_blur_kernel_1d(3), std::vector<float>(3, 0.33333334f));
  std::vector<float> w;
  // The weights go into `w` and the return value is the kernel's width and height.
  EXPECT_EQ(motion_blur_kernel_2d(w, 3), std::make_pair(3, 3));
  const float t = 0.33333334f;
  // Row by row, with 1 / 3 on the main diagonal only: the three taps add up to 1 as in the
  // one-dimensional case.
  EXPECT_EQ(w, (std::vector<float>{t, 0, 0, 0, t, 0, 0, 0, t}));
  // Zero counts as even, so the check also keeps 1 / dim from dividing by zero.
  for (uint64_t even : {0ull, 2ull, 10ull}) {
    EXPECT_NE(error_of<CheckException>([&] { motion_blur_kernel_1d(even); })
                  .find("dim % 2 == 1"),
              std::string::npos);
    EXPECT_NE(error_of<CheckException>([&] { motion_blur_kernel_2d(w, even); })
                  .find("dim % 2 == 1"),
              std::string::npos);
  }
}

TEST(PhotoFilterMatrixTest, PacksTwentyFloatsOffsetsLast) {
  base::FilterMatrix m;
  // Each element holds its own index, so a packed value tells which place of the 5 x 5 matrix it
  // came from.
  for (int i = 0; i < 25; ++i) m[i] = float(i);
  float packed[20];
  pack_filter_matrix(m, packed);
  // First the upper left 4 x 4 block row by row, which skips 4, 9, 14 and 19, then those four as
  // the offsets. The last row, 20 to 24, is dropped.
  const float expected[20] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 17, 18, 4, 9, 14, 19};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(packed[i], expected[i]) << i;
}

TEST(PhotoFilterMatrixTest, ListAppliesItsEntriesInOrder) {
  const json::Value one = parse(R"({"filter-matrix": [{"type": "sepia", "factor": 0.7}]})");
  // A list of one entry must equal that entry's matrix exactly, so nothing else may be mixed in.
  EXPECT_EQ(filter_matrix_from_list(one), base::sepia_matrix(0.7f));
  // Brightness 0.5 first, then contrast 2: C x B.
  const json::Value two = parse(
      R"({"filter-matrix": [{"type": "brightness", "factor": 0.5},
                            {"type": "contrast", "factor": 2}]})");
  // The matrices act on a column of channels, so the entry applied first stands on the right of
  // the product.
  const base::FilterMatrix b = base::brightness_matrix(0.5f), c = base::contrast_matrix(2.0f);
  // The order matters in the worked grey value further down: 200 through contrast and then
  // brightness would be (400 - 127.5) * 0.5 = 136.25 instead of 72.5. The offset r[4] is in units
  // of full scale, hence its factor of 255 there.
  const base::FilterMatrix r = filter_matrix_from_list(two);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 5; ++k) sum += c[i * 5 + k] * b[k * 5 + j];
      EXPECT_NEAR(r[i * 5 + j], sum, 1e-6f) << i << "," << j;
    }
  // Grey 200 darkens to 100, then the contrast pushes it away from 127.5: 72.5.
  EXPECT_NEAR(r[0] * 200.0f + r[4] * 255.0f, 72.5f, 1e-3f);
  // An empty list is refused and does not count as an identity matrix.
  EXPECT_NE(error_of<CheckException>(
                [] { filter_matrix_from_list(parse(R"({"filter-matrix": []})")); })
                .find("matrix_list_size > 0"),
            std::string::npos);
  // An unknown entry type ends in a check that always fails, so its message carries the bare
  // condition "false".
  EXPECT_NE(error_of<CheckException>([] {
              filter_matrix_from_list(
                  parse(R"({"filter-matrix": [{"type": "blur", "factor": 1}]})"));
            }).find("false"),
            std::string::npos);
  // At factor 1 both names must give the same neutral matrix, although they are built in different
  // ways.
  for (const char* name : {"brightness", "saturate"})
    EXPECT_EQ(filter_matrix_by_name(name, 1.0f), base::brightness_matrix(1.0f)) << name;
}

TEST(PhotoFilterBlendTest, ColoursAreCheckedAsRead) {
  // Only the first four elements are read, so a fifth is neither an error nor range-checked, even
  // at 5.
  EXPECT_EQ(parse_rgba_color(parse("[1, 1, 1, 1, 5]")), (std::array<float, 4>{1, 1, 1, 1}));
  // Both ends of the range, 0 and 1, are allowed.
  EXPECT_EQ(parse_rgba_color(parse("[0, 0.25, 0.5, 1]")),
            (std::array<float, 4>{0, 0.25f, 0.5f, 1}));
  for (const char* bad : {"[1, 1, 1, 1.0001]", "[-0.1, 0, 0, 0]", "[0, 2, 0, 0]"})
    EXPECT_NE(error_of<CheckException>([&] { parse_rgba_color(parse(bad)); })
                  .find("color[i] >= 0.0f && color[i] <= 1.0f"),
              std::string::npos)
        << bad;
  // Too few elements, or a string where a number belongs, fail as JSON errors and not in the range
  // check.
  EXPECT_THROW(parse_rgba_color(parse("[1, 1, 1]")), std::runtime_error);
  EXPECT_THROW(parse_rgba_color(parse(R"([1, 1, "1", 1])")), std::runtime_error);
}

TEST(PhotoFilterBlendTest, UnknownNamesSelectZeroWithoutGrowingTheTables) {
  // The last two entries are the fallbacks: "multiply" is not in the table, and "Screen" differs
  // from "screen" by case only. Both give color-dodge without an error.
  const std::vector<std::pair<std::string, base::BlendMode>> modes = {
      {"color-dodge", base::kBlendModeColorDodge}, {"hard-light", base::kBlendModeHardLight},
      {"hue", base::kBlendModeHue},                {"lighten", base::kBlendModeLighten},
      {"overlay", base::kBlendModeOverlay},        {"screen", base::kBlendModeScreen},
      {"multiply", base::kBlendModeColorDodge},    {"Screen", base::kBlendModeColorDodge}};
  for (const auto& [name, mode] : modes) EXPECT_EQ(blend_mode_from_name(name), mode) << name;
  EXPECT_EQ(blend_color_mode_from_name("foreground"), base::kBlendColorForeground);
  EXPECT_EQ(blend_color_mode_from_name("background"), base::kBlendColorBackground);
  EXPECT_EQ(blend_color_mode_from_name("Background"), base::kBlendColorBackground);
  // Has to come after the lookups above: a lookup that inserts missing names, as operator[] on a
  // map does, would have made the tables larger by now.
  EXPECT_EQ(blend_mode_names().size(), 6u);
  EXPECT_EQ(blend_color_mode_names().size(), 2u);
}

// ---- Construction through the factory (buffers on the device) ----

TEST_F(PhotoFilterTechniqueTest, FactoryNamesAreExact) {
  REQUIRE_SESSION();
  // The operation carries the colour and the modes here, while the definition holds just the
  // technique's name.
  const json::Value op = parse(R"({"type": "blend", "color": [1, 0, 0, 0.5],
                                   "mode": "screen", "color-mode": "foreground"})");
  // Null images are enough, as the technique is built but never applied.
  auto blend = create_filter_technique(op, parse(R"({"technique": "blend"})"), 8, 4, buffers(),
                                       nullptr, nullptr);
  auto* as_blend = dynamic_cast<Blend*>(blend.get());
  ASSERT_NE(as_blend, nullptr);
  EXPECT_EQ(as_blend->blend_mode(), base::kBlendModeScreen);
  EXPECT_EQ(as_blend->color_mode(), base::kBlendColorForeground);
  // Colour components arrive in the buffer's host vector in the order of the JSON array, opacity
  // last.
  EXPECT_EQ(as_blend->color()->host(), (std::vector<float>{1, 0, 0, 0.5f}));
  EXPECT_EQ(blend->width(), 8);
  EXPECT_EQ(blend->height(), 4);
  // Names are compared as they stand: a capital letter, a trailing space or an empty name is not
  // found. The error quotes the factory's failed condition, so the text below is tied to that
  // source line.
  for (const char* name : {"Blend", "blend ", "", "gaussian"})
    EXPECT_NE(error_of<CheckException>([&] {
                create_filter_technique(op, parse(std::string(R"({"technique": ")") + name +
                                                  "\"}"),
                                        8, 4, buffers(), nullptr, nullptr);
              }).find("map_technique_str_to_type.find(technique_name) != "
                      "map_technique_str_to_type.end()"),
              std::string::npos)
        << name;
  // A missing name, or one that is not a string, fails before the table is consulted and so gives
  // a JSON error.
  EXPECT_THROW(create_filter_technique(op, parse("{}"), 8, 4, buffers(), nullptr, nullptr),
               std::runtime_error);
  EXPECT_THROW(create_filter_technique(op, parse(R"({"technique": 4})"), 8, 4, buffers(), nullptr,
                                       nullptr),
               std::runtime_error);
  // Eight names for the seven classes in recorded_kernels(), because the horizontal and vertical
  // convolutions are both reached there as Convolution1D.
  EXPECT_EQ(map_technique_str_to_type().size(), 8u);
  EXPECT_EQ(map_technique_str_to_type().at("2D convolution"), TechniqueType::kConvolution2D);
}

// Which operation types each technique accepts; the others fail in the
// technique, not in the factory.
TEST_F(PhotoFilterTechniqueTest, TechniquesRefuseOperationsTheyDoNotCarry) {
  REQUIRE_SESSION();
  // kCheck expects a CheckException from a check that always fails, and kThorium expects a
  // ThoriumException that names the type; the two are not interchangeable.
  struct Case {
    const char* technique;
    const char* operation;
    enum { kAccepted, kCheck, kThorium } outcome;
  };
  // Added to the definition in each case, so that a look finds the matrix list or the colour it
  // needs. Techniques that have no use for these keys are not disturbed by them.
  const std::string look_matrix =
      R"("filter-matrix": [{"type": "contrast", "factor": 1.1}], "color": [0.5, 0.5, 0.5, 0.2],
         "mode": "overlay", "color-mode": "background")";
  // Some accepted pairs look odd but are part of the contract: a convolution takes a motion blur
  // named for the other direction, and sharpen takes an even kernel dim because it does not use
  // it. Kelvin is accepted by blend and refused by the pixel filter.
  const Case cases[] = {
      {"horizontal convolution", R"({"type": "gaussian blur", "sigma": 1})", Case::kAccepted},
      {"horizontal convolution", R"({"type": "vertical motion blur", "kernel dim": 5})",
       Case::kAccepted},
      {"vertical convolution", R"({"type": "horizontal motion blur", "kernel dim": 5})",
       Case::kAccepted},
      {"vertical convolution", R"({"type": "sharpen"})", Case::kCheck},
      {"horizontal convolution", R"({"type": "diagonal motion blur", "kernel dim": 3})",
       Case::kCheck},
      {"2D convolution", R"({"type": "sharpen", "kernel dim": 2})", Case::kAccepted},
      {"2D convolution", R"({"type": "diagonal motion blur", "kernel dim": 5})", Case::kAccepted},
      {"2D convolution", R"({"type": "gaussian blur", "sigma": 1})", Case::kCheck},
      {"pixel filter", R"({"type": "rotate-hue", "factor": 30})", Case::kAccepted},
      {"pixel filter", R"({"type": "maven"})", Case::kAccepted},
      {"pixel filter", R"({"type": "kelvin"})", Case::kThorium},
      {"pixel filter", R"({"type": "gaussian blur", "sigma": 1})", Case::kThorium},
      {"blend", R"({"type": "kelvin"})", Case::kAccepted},
      {"blend", R"({"type": "brightness", "factor": 1})", Case::kCheck},
      {"color histogram normalization", R"({"type": "auto contrast"})", Case::kCheck},
      {"color histogram normalization", R"({"type": "levels"})", Case::kAccepted},
      {"color histogram normalization", R"({"type": "manual-levels"})", Case::kCheck},
      {"manual normalization",
       R"({"type": "manual-levels", "black-point": [0, 0, 0], "white-point": [1, 1, 1]})",
       Case::kAccepted},
      {"manual normalization", R"({"type": "levels"})", Case::kCheck},
      {"composite", R"({"type": "blend", "filename": "x.png"})", Case::kCheck},
  };
  for (const Case& c : cases) {
    const json::Value op = parse(c.operation);
    const json::Value def =
        parse(std::string(R"({"technique": ")") + c.technique + "\", " + look_matrix + "}");
    // Builds the technique and drops it at once; only the constructor's verdict matters.
    auto make = [&] { create_filter_technique(op, def, 8, 4, buffers(), nullptr, nullptr); };
    SCOPED_TRACE(std::string(c.technique) + " / " + c.operation);
    switch (c.outcome) {
      case Case::kAccepted:
        EXPECT_NO_THROW(make());
        break;
      case Case::kCheck:
        EXPECT_NE(error_of<CheckException>(make).find("false check failed"), std::string::npos);
        break;
      case Case::kThorium:
        // Compared as a whole, unlike the check message, since the type's name is part of it.
        EXPECT_EQ(error_of<thorium::ThoriumException>(make),
                  "Requested photo filter, " + op["type"].get<std::string>() +
                      ", is not available");
        break;
    }
  }
}

TEST_F(PhotoFilterTechniqueTest, ConvolutionWeightsFollowTheOperation) {
  REQUIRE_SESSION();
  // Builds a technique and returns a copy of its weights; the copy matters because the technique
  // is gone when the lambda returns. Whatever is not a Convolution1D is taken to be a
  // Convolution2D, so other techniques must not be passed.
  auto weights = [&](const std::string& op, const char* technique = "horizontal convolution") {
    auto t = create_filter_technique(parse(op),
                                     parse(std::string(R"({"technique": ")") + technique + "\"}"),
                                     8, 4, buffers(), nullptr, nullptr);
    if (auto* c = dynamic_cast<Convolution1D*>(t.get())) return c->weights()->host();
    return dynamic_cast<Convolution2D*>(t.get())->weights()->host();
  };
  // The counts fit a tail cut at 0.001, the limit the Gaussian oracle uses further down. For sigma
  // 1 the weight at distance 3 is 0.0044 and at distance 4 it is 0.00013, so the radius is 3 and
  // the kernel has 2 * 3 + 1 = 7 taps.
  const std::pair<float, size_t> sigmas[] = {{1.0f, 7}, {2.0f, 13}, {15.0f, 77}};
  for (const auto& [sigma, taps] : sigmas) {
    const std::vector<float> w =
        weights(R"({"type": "gaussian blur", "sigma": )" + std::to_string(sigma) + "}");
    EXPECT_EQ(w.size(), taps) << sigma;
    // Compares the weights with themselves read backwards: they must be exactly symmetric.
    EXPECT_TRUE(std::equal(w.begin(), w.end(), w.rbegin())) << sigma;
  }
  // The dropped tails are not given back.
  const std::vector<float> narrow = weights(R"({"type": "gaussian blur", "sigma": 0.25})");
  ASSERT_EQ(narrow.size(), 1u);
  // For sigma 0.25 a neighbour weighs e^-8, about 0.000335, of the centre. Normalised with both
  // neighbours, the centre is 1 / 1.00067 = 0.99933, and it keeps that value when they are cut.
  EXPECT_NEAR(narrow[0], 0.9993294f, 1e-6f);
  // Here the neighbours are so small that they vanish in single precision, which leaves exactly 1.
  EXPECT_EQ(weights(R"({"type": "gaussian blur", "sigma": 0.1})"), std::vector<float>{1.0f});
  EXPECT_EQ(weights(R"({"type": "vertical motion blur", "kernel dim": 1})"),
            std::vector<float>{1.0f});
  // Sharpen has a fixed 3 x 3 kernel whatever "kernel dim" says. Its weights add up to 5 - 4 = 1,
  // so flat areas keep their level.
  EXPECT_EQ(weights(R"({"type": "sharpen", "kernel dim": 7})", "2D convolution"),
            (std::vector<float>{0, -1, 0, -1, 5, -1, 0, -1, 0}));
  EXPECT_NE(error_of<CheckException>([&] {
              weights(R"({"type": "horizontal motion blur", "kernel dim": 2})");
            }).find("dim % 2 == 1"),
            std::string::npos);
  // Sigma has no default, and a number written as a string is not converted.
  EXPECT_THROW(weights(R"({"type": "gaussian blur"})"), std::runtime_error);
  EXPECT_THROW(weights(R"({"type": "horizontal motion blur", "kernel dim": "3"})"),
               std::runtime_error);
}

// ---- The kernels on PoCL against independent oracles ----

cv::Mat separable(const Picture& in, const std::vector<float>& kx, const std::vector<float>& ky) {
  // Applies `kx` along the rows and `ky` along the columns; a kernel of one tap of 1 leaves its
  // direction alone. Depth -1 keeps 8-bit output, so OpenCV rounds and saturates.
  cv::Mat out;
  cv::sepFilter2D(as_mat(in), out, -1, cv::Mat(kx).clone(), cv::Mat(ky).clone(),
                  cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  return out;
}

// The image library's 2-D convolution: OpenCV's filter where the window
// lies inside the picture, the source on the band of size / 2 around it.
cv::Mat full(const Picture& in, const std::vector<float>& k, int size) {
  // `k` holds size * size weights row by row. filter2D correlates and does not flip the kernel,
  // which makes no difference for the kernels used here, as they are unchanged by a half turn.
  cv::Mat out;
  cv::filter2D(as_mat(in), out, -1, cv::Mat(k).clone().reshape(1, size), cv::Point(-1, -1), 0,
               cv::BORDER_REPLICATE);
  // For example 4 pixels on each side for a 9 x 9 kernel and 1 for a 3 x 3 kernel. The replicated
  // border that OpenCV computed there is overwritten by the source.
  const int band = size / 2;
  for (int y = 0; y < in.height(); ++y)
    for (int x = 0; x < in.width(); ++x)
      if (x < band || x >= in.width() - band || y < band || y >= in.height() - band)
        out.at<cv::Vec4b>(y, x) = as_mat(in).at<cv::Vec4b>(y, x);
  return out;
}

cv::Mat transform(const cv::Mat& in, const base::FilterMatrix& m) {
  // cv::transform reads a fifth column as an offset per channel. The filter matrices hold offsets
  // in units of full scale, so they are multiplied by 255 to suit bytes. The fifth row of the
  // matrix is not needed.
  cv::Mat matrix(4, 5, CV_32F);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) matrix.at<float>(r, c) = m[r * 5 + c] * (c == 4 ? 255.0f : 1.0f);
  cv::Mat out;
  cv::transform(in, out, matrix);
  return out;
}

// One row of the harness: the chain runs on the device, and the oracle computes the expected
// picture from the same input on the host.
struct HarnessCase {
  std::string name;
  std::vector<Step> chain;
  std::function<Picture(const Picture&)> oracle;
};

// Builds the list of operations for the harness test. The oracles run after this function has
// returned, so they capture by value; a capture by reference would refer to dead locals. The order
// of the cases decides which local size each gets.
std::vector<HarnessCase> harness_cases() {
  std::vector<HarnessCase> cases;
  const std::string h = R"({"technique": "horizontal convolution"})";
  const std::string v = R"({"technique": "vertical convolution"})";
  const std::string d2 = R"({"technique": "2D convolution"})";
  const std::string pf = R"({"technique": "pixel filter"})";
  // The kernel that leaves a direction unchanged, so that the separable filter can blur along one
  // axis alone.
  const std::vector<float> one = {1.0f};
  const std::vector<float> seven = motion_blur_kernel_1d(7);
  cases.push_back({"horizontal motion blur",
                   {{R"({"type": "horizontal motion blur", "kernel dim": 7})", h}},
                   [=](const Picture& in) { return from_mat(separable(in, seven, one)); }});
  cases.push_back({"vertical motion blur",
                   {{R"({"type": "vertical motion blur", "kernel dim": 7})", v}},
                   [=](const Picture& in) { return from_mat(separable(in, one, seven)); }});
  std::vector<float> diagonal;
  motion_blur_kernel_2d(diagonal, 9);
  cases.push_back({"diagonal motion blur",
                   {{R"({"type": "diagonal motion blur", "kernel dim": 9})", d2}},
                   [=](const Picture& in) { return from_mat(full(in, diagonal, 9)); }});
  // The same operation is given to both directions. Between the two steps the chain stores bytes,
  // while the oracle filters both ways in one call, so small differences are expected and fall
  // under the tolerance.
  const std::string gauss = R"({"type": "gaussian blur", "sigma": 2})";
  cases.push_back({"gaussian blur", {{gauss, h}, {gauss, v}}, [](const Picture& in) {
                     const std::vector<float> w = base::gaussian_kernel(2.0f, 0.001f);
                     return from_mat(separable(in, w, w));
                   }});
  cases.push_back({"sharpen", {{R"({"type": "sharpen"})", d2}}, [](const Picture& in) {
                     return from_mat(full(in, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 3));
                   }});
  const std::pair<const char*, float> matrices[] = {
      {"brightness", 1.3f}, {"contrast", 1.6f}, {"saturate", 0.4f}, {"sepia", 0.8f},
      {"rotate-hue", 120.0f}};
  for (const auto& [type, factor] : matrices) {
    // The oracle uses the same matrix builder as the other tests here; what it checks
    // independently is how the kernel applies the matrix.
    const base::FilterMatrix m = filter_matrix_by_name(type, factor);
    cases.push_back({type,
                     {{std::string(R"({"type": ")") + type + R"(", "factor": )" +
                           std::to_string(factor) + "}",
                       pf}},
                     [=](const Picture& in) { return from_mat(transform(as_mat(in), m)); }});
  }
  // The looks: each entry applied one after the other (bytes in between).
  const std::pair<const char*, std::vector<std::pair<const char*, float>>> looks[] = {
      {"1977", {{"contrast", 1.1f}, {"brightness", 1.1f}, {"saturate", 1.3f}}},
      {"brannan", {{"sepia", 0.5f}, {"contrast", 1.4f}}},
      {"maven",
       {{"sepia", 0.25f}, {"brightness", 0.95f}, {"contrast", 0.95f}, {"saturate", 1.5f},
        {"rotate-hue", -10.0f}}}};
  for (const auto& [look, entries] : looks) {
    // Collects the entries as JSON objects with a comma between them, without one in front of the
    // first.
    std::string list;
    for (const auto& [type, factor] : entries)
      list += std::string(list.empty() ? "" : ", ") + R"({"type": ")" + type +
              R"(", "factor": )" + std::to_string(factor) + "}";
    // A copy with a name of its own: before C++20 a lambda cannot capture a structured binding
    // such as `entries`.
    const auto steps = entries;
    cases.push_back({look,
                     {{std::string(R"({"type": ")") + look + "\"}",
                       R"({"technique": "pixel filter", "filter-matrix": [)" + list + "]}"}},
                     [=](const Picture& in) {
                       // The device gets the whole list in a single pixel filter step, while the
                       // oracle rounds and clamps to bytes after each entry. Values that leave the
                       // range midway can therefore differ.
                       cv::Mat m = as_mat(in).clone();
                       for (const auto& [type, factor] : steps)
                         m = transform(m, filter_matrix_by_name(type, factor));
                       return from_mat(m);
                     }});
  }
  for (const char* mode : {"color-dodge", "hard-light", "hue", "lighten", "overlay", "screen"})
    for (const char* color_mode : {"background", "foreground"}) {
      // The same four numbers are written out again in the JSON text below; the two must be
      // changed together.
      const std::array<float, 4> color = {0.95f, 0.5f, 0.2f, 0.6f};
      cases.push_back(
          {std::string("blend ") + mode + " " + color_mode,
           {{std::string(R"({"type": "blend", "color": [0.95, 0.5, 0.2, 0.6], "mode": ")") +
                 mode + R"(", "color-mode": ")" + color_mode + "\"}",
             R"({"technique": "blend"})"}},
           [=](const Picture& in) {
             // The library blends in place, so it works on a copy and leaves the shared input as
             // it was.
             Picture out = in;
             base::blend(out, color, blend_mode_from_name(mode),
                         blend_color_mode_from_name(color_mode));
             return out;
           }});
    }
  return cases;
}

// Every operation matches its oracle at the workload's tolerance (4, 98 %),
// each case with another local size (groups overhanging the picture).
TEST_F(PhotoFilterTechniqueTest, EveryOperationMatchesItsOracle) {
  REQUIRE_SESSION();
  const Picture input = fixture_picture();
  // Apart from 1 x 1, none of these divides 97 x 61, so the last groups reach beyond the picture
  // and a kernel that fails to leave out those items would show.
  const thorium::Size3 locals[] = {{16, 16, 1}, {1, 1, 1}, {7, 3, 1}, {32, 2, 1}, {5, 11, 1}};
  const std::vector<HarnessCase> cases = harness_cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const HarnessCase& c = cases[i];
    // Taken in turn by position: the 25 cases give each of the five sizes five operations.
    // Inserting a case shifts the sizes of those after it.
    const thorium::Size3 local = locals[i % std::size(locals)];
    const Picture gpu = run_chain(input, c.chain, local);
    const Picture expected = c.oracle(input);
    const Difference d = difference(gpu, expected, 4);
    // Prints the margin for cases that pass too. The largest error is shown but not limited.
    std::printf("%-28s largest error %3d, %.4f within 4 (local %zu x %zu)\n", c.name.c_str(),
                d.largest, d.within, local[0], local[1]);
    // An EXPECT, so one failing operation does not hide the results of the rest.
    EXPECT_GE(d.within, 0.98) << c.name;
  }
}

// Hand-worked pixels of the blend modes, the hue mode's clipping included.
TEST_F(PhotoFilterTechniqueTest, BlendMatchesHandWorkedPixels) {
  REQUIRE_SESSION();
  // `pixel` is the picture's value, `color` the operation's colour with its opacity last, and
  // `expected` the result in bytes.
  struct Case {
    const char* mode;
    const char* color_mode;
    std::array<unsigned char, 4> pixel;
    const char* color;
    std::array<int, 4> expected;
  };
  // In bytes, the dodge gives 0.625 * 255 = 159.4. For the hue, green's luminosity of 0.59 is
  // moved to red's 0.3; clipping then gives 0.3 + 0.41 * 0.3 / 0.59 = 0.508 for green, or 129.7,
  // and 0 for the other two. Hard light gives 2 * 0.25 * 0.8 = 0.4, or 102.
  const Case cases[] = {
      // 0.2 screened with 0.5: 0.2 + 0.5 - 0.1 = 0.6.
      {"screen", "foreground", {51, 51, 51, 255}, "[0.5, 0.5, 0.5, 1]", {153, 153, 153, 255}},
      // The colour (0.5) as backdrop dodged by the pixel (0.2): 0.5 / 0.8.
      {"color-dodge", "background", {51, 51, 51, 255}, "[0.5, 0.5, 0.5, 1]", {159, 159, 159, 255}},
      // Green's hue on red: (-0.29, 0.71, -0.29) clipped about L = 0.3.
      {"hue", "foreground", {255, 0, 0, 255}, "[0, 1, 0, 1]", {0, 129, 0, 255}},
      // Half opacity: the mix of the pixel and the lighter colour.
      {"lighten", "foreground", {0, 200, 100, 255}, "[1, 0, 0.4, 0.5]", {127, 200, 101, 255}},
      // Hard light with a dark source multiplies twice the source.
      {"hard-light", "foreground", {204, 204, 204, 255}, "[0.25, 0.25, 0.25, 1]",
       {102, 102, 102, 255}},
  };
  for (const Case& c : cases) {
    // A picture of 3 x 2 equal pixels, run in groups of 2 x 2: the third column falls into groups
    // that overhang the picture, and it must come out like the others.
    Picture in(3, 2, base::kImageFormatRGBA, kAlignment);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) std::copy_n(c.pixel.data(), 4, in.data() + y * in.stride() + 4 * x);
    const Picture out = run_chain(
        in,
        {{std::string(R"({"type": "blend", "color": )") + c.color + R"(, "mode": ")" + c.mode +
              R"(", "color-mode": ")" + c.color_mode + "\"}",
          R"({"technique": "blend"})"}},
        {2, 2, 1});
    // The tolerance of 1 leaves the kernel free to round or truncate values such as 127.5 for the
    // half-mixed red of the lighten case.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(out.data()[y * out.stride() + 4 * x + k], c.expected[k], 1)
              << c.mode << " " << c.color_mode << " channel " << k;
  }
}

// The direction comes from the technique: a horizontal motion blur named
// with "vertical convolution" blurs the columns.
TEST_F(PhotoFilterTechniqueTest, TheClassDecidesTheDirection) {
  REQUIRE_SESSION();
  const Picture input = fixture_picture();
  // The operation says horizontal, the definition says vertical; the definition must win.
  const Picture gpu = run_chain(
      input,
      {{R"({"type": "horizontal motion blur", "kernel dim": 5})",
        R"({"technique": "vertical convolution"})"}},
      {8, 8, 1});
  // The one-tap kernel stands first, so this oracle leaves the rows alone and blurs down the
  // columns.
  const Picture columns = from_mat(separable(input, {1.0f}, motion_blur_kernel_1d(5)));
  // Much tighter than the workload's rule: at most 23 of the 23668 bytes may be off by more than
  // 1.
  EXPECT_GE(difference(gpu, columns, 1).within, 0.999);
  // Kernel dim 1 passes the picture through unchanged.
  const Picture same = run_chain(
      input, {{R"({"type": "vertical motion blur", "kernel dim": 1})",
               R"({"technique": "horizontal convolution"})"}},
      {4, 4, 1});
  EXPECT_EQ(difference(same, input, 0).largest, 0);
}

// ---- Normalisation and composite ----

TEST(PhotoFilterLevelsTest, ScratchIsTheNextPowerOfTwo) {
  // The smallest power of two that is not below n, so a count that already is one stays as it is:
  // 1024 * 1024 gives 1048576, while 97 * 61 = 5917 gives 8192.
  const std::pair<uint64_t, uint32_t> cases[] = {{1 * 1, 1},
                                                 {640 * 480, 524288},
                                                 {1024 * 1024, 1048576},
                                                 {97 * 61, 8192},
                                                 {2000 * 1500, 4194304}};
  for (const auto& [n, p] : cases) EXPECT_EQ(next_power_of_two(n), p) << n;
}

TEST(PhotoFilterLevelsTest, PointsAreCheckedAsRead) {
  // The fourth element is not read, so its 7 is not refused.
  EXPECT_EQ(parse_rgb_color(parse("[0, 0.5, 1, 7]")), (std::array<float, 3>{0, 0.5f, 1}));
  for (const char* bad : {"[1.0001, 0, 0]", "[0, -0.01, 0]"})
    EXPECT_NE(error_of<CheckException>([&] { parse_rgb_color(parse(bad)); })
                  .find("color[i] >= 0.0f && color[i] <= 1.0f"),
              std::string::npos)
        << bad;
  EXPECT_THROW(parse_rgb_color(parse("[1, 1]")), std::runtime_error);
}

TEST_F(PhotoFilterTechniqueTest, LevelBuffersFollowThePicture) {
  REQUIRE_SESSION();
  const json::Value levels = parse(R"({"type": "levels"})");
  const json::Value def = parse(R"({"technique": "color histogram normalization"})");
  // Width, height and the expected scratch size. 640 x 480 has 307200 pixels and needs 524288
  // scratch entries; the other two are powers of two already.
  const std::tuple<int, int, size_t> cases[] = {{1, 1, 1}, {640, 480, 524288}, {1024, 1024, 1048576}};
  for (const auto& [w, h, p] : cases) {
    auto t = create_filter_technique(levels, def, w, h, buffers(), nullptr, nullptr);
    auto* c = dynamic_cast<ColorHistogramNormalization*>(t.get());
    ASSERT_NE(c, nullptr);
    // One grey value per pixel without row padding, while both scratch buffers are rounded up to a
    // power of two.
    EXPECT_EQ(c->gray()->size(), size_t(w) * h);
    EXPECT_EQ(c->scratch_a()->size(), p);
    EXPECT_EQ(c->scratch_b()->size(), p);
    // The range starts inside out, with the minimum at 255 and the maximum at 0, so that the first
    // grey value replaces both.
    EXPECT_EQ(c->minimum()->host(), std::vector<unsigned int>{255});
    EXPECT_EQ(c->maximum()->host(), std::vector<unsigned int>{0});
  }
  auto m = create_filter_technique(
      parse(R"({"type": "manual-levels", "black-point": [0.1, 0.2, 0.3], "white-point": [0.9, 0.8, 0.7]})"),
      parse(R"({"technique": "manual normalization"})"), 8, 4, buffers(), nullptr, nullptr);
  // Each point is padded to four floats, black with 0 and white with 1, which is the neutral range
  // for the fourth channel.
  EXPECT_EQ(dynamic_cast<ManualNormalization*>(m.get())->levels()->host(),
            (std::vector<float>{0.1f, 0.2f, 0.3f, 0, 0.9f, 0.8f, 0.7f, 1}));
  // Equal or crossed points would divide by zero or invert the picture.
  for (const char* points : {R"("black-point": [0.5, 0, 0], "white-point": [0.5, 1, 1])",
                             R"("black-point": [0, 0, 0.9], "white-point": [1, 1, 0.2])"})
    EXPECT_NE(error_of<CheckException>([&] {
                // Each case spoils one channel only, red with equal points and blue with crossed
                // ones, so a check of the first channel alone would not do.
                create_filter_technique(parse(std::string(R"({"type": "manual-levels", )") + points + "}"),
                                        parse(R"({"technique": "manual normalization"})"), 8, 4,
                                        buffers(), nullptr, nullptr);
              }).find("white[c] > black[c]"),
              std::string::npos)
        << points;
}

// A picture whose grey values span 31..214, none at the extremes, so that
// a range kernel reading past the grey buffer or counting idle items shows.
Picture mid_range_picture(int w, int h) {
  Picture p(w, h, base::kImageFormatRGBA, kAlignment);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* q = p.data() + size_t(y) * p.stride() + 4 * x;
      // Each channel is an offset plus a remainder: red covers 40..209, green 30..214 and blue
      // 60..179. None can wrap, and none reaches 0 or 255.
      q[0] = static_cast<unsigned char>(40 + (x * 7 + y * 3) % 170);
      q[1] = static_cast<unsigned char>(30 + (x * 5 + y * 11) % 185);
      q[2] = static_cast<unsigned char>(60 + (x + y) % 120);
      q[3] = static_cast<unsigned char>(200 + x % 50);
    }
  return p;
}

// Grey value in 15-bit fixed point. The weights add up to 32768, so equal channels come back
// unchanged: 90, 90, 90 gives 90. The shift truncates, and the largest sum, 255 * 32768, fits
// easily into 32 bits.
uint8_t host_luma(const unsigned char* p) {
  return static_cast<uint8_t>((9798u * p[0] + 19235u * p[1] + 3735u * p[2]) >> 15);
}

// The three kernels alone: the range against std::minmax_element over the
// grey values, with count < P and groups of uneven size; twice, as the
// bounds start again from the host values every upload.
TEST_F(PhotoFilterTechniqueTest, RangeKernelFindsTheGreyBounds) {
  REQUIRE_SESSION();
  // Width, height and the range kernel's group size. 5917 pixels make a launch of 8192 items, of
  // which 2275 have no pixel, and 21 does not divide 8192. 33 pixels make 64 items in groups of 5,
  // and a single pixel meets a group larger than the launch.
  for (const auto& [w, h, local] : {std::tuple<int, int, size_t>{97, 61, 21},
                                    std::tuple<int, int, size_t>{33, 1, 5},
                                    std::tuple<int, int, size_t>{1, 1, 3}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const Picture input = mid_range_picture(w, h);
    // Packed row after row without padding, the layout in which the device's grey buffer is
    // compared below.
    std::vector<uint8_t> grey;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) grey.push_back(host_luma(input.data() + y * input.stride() + 4 * x));
    const auto [lo, hi] = std::minmax_element(grey.begin(), grey.end());

    // The steps are those of run_chain(), written out because the test needs the technique itself
    // to reach its kernels and buffers.
    OpenCLComputeSession session(options_.platform_handle, options_.device_handle, "Range");
    thorium::BufferManager* buffers = session.buffers();
    auto* in = buffers->add_image_buffer(thorium::kInput, thorium::kDeviceImageRGBA8,
                                         thorium::kMemoryReadOnly, true, false, 0, 0, kAlignment);
    in->host() = input;
    auto* out = buffers->add_image_buffer(thorium::kOutput, thorium::kDeviceImageRGBA8,
                                          thorium::kMemoryWriteOnly, true, false, w, h, kAlignment);
    // Built directly, without the factory, so the definition needs no technique name. Note that
    // the images come before the buffer manager here.
    ColorHistogramNormalization levels(parse(R"({"type": "levels"})"), parse("{}"), w, h, in, out,
                                       buffers);
    buffers->allocate();
    thorium::Optimizer optimizer(session.device());
    levels.apply(session.kernels(), &optimizer, "levels");
    // The launch covers the rounded-up count, not the pixel count, so the kernel must cope with
    // items that have no grey value.
    EXPECT_EQ(levels.range_kernel()->global_size(), (thorium::Size3{next_power_of_two(size_t(w) * h), 1, 1}));
    levels.gray_kernel()->set_local_size({3, 1, 1});
    levels.range_kernel()->set_local_size({local, 1, 1});
    levels.normalize_kernel()->set_local_size({3, 1, 1});
    std::vector<std::string> queues = {"levels"};
    session.kernels()->enqueue(queues);
    for (int round = 0; round < 2; ++round) {
      // Sends the input and the starting bounds to the device again, so the second round does not
      // build on the first one's result.
      buffers->upload();
      session.kernels()->execute("levels", false);
      buffers->download();
      // The bounds and the grey values are intermediate results, so they are fetched one by one
      // before their host copies are looked at.
      levels.minimum()->read();
      levels.maximum()->read();
      EXPECT_EQ(levels.minimum()->host()[0], *lo);
      EXPECT_EQ(levels.maximum()->host()[0], *hi);
      levels.gray()->read();
      EXPECT_EQ(levels.gray()->host(), grey);
      EXPECT_GE(difference(out->host(), base::stretch_levels_reference(input), 1).within, 0.999);
      // read() has replaced the host's starting values by the bounds just found. Left there, they
      // would go up with the next upload, and the second round would start from the answer.
      levels.minimum()->host() = {255};
      levels.maximum()->host() = {0};
    }
  }
}

TEST_F(PhotoFilterTechniqueTest, LevelsMatchTheImageLibrary) {
  REQUIRE_SESSION();
  const std::vector<Step> levels = {{R"({"type": "levels"})",
                                     R"({"technique": "color histogram normalization"})"}};
  const Picture input = mid_range_picture(97, 61);
  const Picture expected = base::stretch_levels_reference(input);
  // Makes sure that stretching changes this picture visibly; otherwise a kernel that only copies
  // would pass.
  ASSERT_GT(difference(expected, input, 0).largest, 10);
  const Difference d = difference(run_chain(input, levels, {7, 3, 1}), expected, 4);
  EXPECT_GE(d.within, 0.98);
  // With one grey level the minimum equals the maximum, and the stretch would have a range of zero
  // to divide by.
  EXPECT_LE(d.largest, 1);
  // One grey level everywhere: an exact copy, as the library gives it.
  Picture flat(13, 7, base::kImageFormatRGBA, kAlignment);
  // Colour is 90 everywhere, while alpha runs from 0 to 228 along x, so a lost or stretched alpha
  // would be noticed.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) {
      unsigned char* q = flat.data() + y * flat.stride() + 4 * x;
      q[0] = q[1] = q[2] = 90;
      q[3] = static_cast<unsigned char>(x * 19);
    }
  EXPECT_EQ(difference(run_chain(flat, levels, {4, 4, 1}), base::stretch_levels_reference(flat), 0).largest, 0);
  // Checks the library as well, so that the line above cannot pass with two equally wrong results.
  EXPECT_EQ(difference(base::stretch_levels_reference(flat), flat, 0).largest, 0);
}

TEST_F(PhotoFilterTechniqueTest, ManualLevelsMatchTheImageLibrary) {
  REQUIRE_SESSION();
  const std::string def = R"({"technique": "manual normalization"})";
  const Picture input = fixture_picture();
  // Black 0 and white 1 change nothing.
  const Picture same = run_chain(
      input, {{R"({"type": "manual-levels", "black-point": [0, 0, 0], "white-point": [1, 1, 1]})", def}},
      {5, 11, 1});
  // Tolerance 0: the neutral points must bring back every byte, alpha included.
  EXPECT_EQ(difference(same, input, 0).largest, 0);
  // The channels have different points, so a mix-up of red, green and blue in the packed levels
  // cannot go unnoticed.
  const Picture gpu = run_chain(
      input,
      {{R"({"type": "manual-levels", "black-point": [0.1, 0.2, 0.05], "white-point": [0.8, 0.9, 0.6]})", def}},
      {7, 3, 1});
  Picture expected = input;
  // Takes the points as six numbers, black before white. They repeat the JSON values above and
  // must change with them.
  base::contrast_generic(expected, 0.1f, 0.2f, 0.05f, 0.8f, 0.9f, 0.6f);
  const Difference d = difference(gpu, expected, 4);
  EXPECT_GE(d.within, 0.98);
  EXPECT_LE(d.largest, 1);
}

// The composite's overlay comes from the archive: the photo filter's test
// overlay (97 x 61, alpha from clear to opaque) where the workload's live.
class PhotoFilterCompositeTest : public PhotoFilterTechniqueTest {
 protected:
  // Creates the session first, then packs a small archive holding the overlay under the photo
  // filter's folder. The operations name only "overlay.png", so it must lie exactly there.
  void SetUp() override {
    PhotoFilterTechniqueTest::SetUp();
    const std::filesystem::path tree = dir_.path() / "tree";
    const std::filesystem::path folder = tree / "workload/gpu/photo-filter";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(PHOTO_FILTER_FIXTURE_DIR) / "fixture-a-overlay.png",
                               folder / "overlay.png");
    kvrx::pack_tree(tree, dir_.path() / "overlay.kvrx");
    // load_archive() is given a bare file name; the override makes the scratch directory the place
    // where it is looked up, so it has to come first.
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir_.path().string()));
    base::AssetManager::instance()->load_archive("overlay.kvrx");
  }
  // Restores the global state for later tests. The override must be gone before the two standard
  // archives are loaded, or they would be looked for in the scratch directory.
  void TearDown() override {
    base::AssetManager::instance()->clear();
    base::PathService::clear_overrides();
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }

  // Reads the picture from the loaded archive for the host-side oracle, so it works only after
  // SetUp() and before TearDown().
  static Picture overlay() {
    return base::AssetManager::instance()->find_image(
        base::AssetPath("/workload/gpu/photo-filter/overlay.png"), base::kImageFormatRGBA, kAlignment);
  }

  base::testing_support::ScratchDir dir_;
};

TEST_F(PhotoFilterCompositeTest, CompositeEqualsTheImageLibrary) {
  REQUIRE_SESSION();
  const Picture input = fixture_picture();
  const Picture over = overlay();
  // An ASSERT, since the loops and the library's composite below work on both pictures together.
  ASSERT_EQ(over.width(), input.width());
  // The overlay has clear, partly and fully opaque pixels.
  int clear = 0, partial = 0, opaque = 0;
  for (int y = 0; y < over.height(); ++y)
    for (int x = 0; x < over.width(); ++x) {
      // The three counters prove that the overlay exercises each branch of compositing: keep the
      // picture, mix, and replace.
      const int a = over.data()[y * over.stride() + 4 * x + 3];
      clear += a == 0;
      partial += a > 0 && a < 255;
      opaque += a == 255;
    }
  EXPECT_GT(clear, 0);
  EXPECT_GT(partial, 0);
  EXPECT_GT(opaque, 0);
  Picture expected = input;
  base::composite_generic(expected, over, nullptr, 0, 0);
  const std::vector<Step> step = {{R"({"type": "composite", "filename": "overlay.png"})",
                                   R"({"technique": "composite"})"}};
  // An exact match is demanded here, not the workload's tolerance, and for two group sizes that
  // both overhang the picture.
  for (const thorium::Size3& local : {thorium::Size3{7, 3, 1}, thorium::Size3{16, 16, 1}})
    EXPECT_EQ(difference(run_chain(input, step, local), expected, 0).largest, 0);
}

TEST_F(PhotoFilterCompositeTest, EveryCompositeHasItsOwnOverlayOfThePictureSize) {
  REQUIRE_SESSION();
  const json::Value op = parse(R"({"type": "composite", "filename": "overlay.png"})");
  const json::Value def = parse(R"({"technique": "composite"})");
  // The same operation twice with one buffer manager: the second technique must not take over the
  // first one's overlay buffer.
  auto first = create_filter_technique(op, def, 97, 61, buffers(), nullptr, nullptr);
  auto second = create_filter_technique(op, def, 97, 61, buffers(), nullptr, nullptr);
  auto* a = dynamic_cast<Composite*>(first.get());
  auto* b = dynamic_cast<Composite*>(second.get());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->overlay(), b->overlay());
  EXPECT_EQ(a->overlay()->host().format(), base::kImageFormatRGBA);
  // Separate buffers, but the same pixels, as both were loaded from one file.
  EXPECT_EQ(difference(a->overlay()->host(), b->overlay()->host(), 0).largest, 0);
  // One column less is enough to be refused: an overlay is neither scaled nor cropped to the
  // picture.
  EXPECT_NE(error_of<CheckException>([&] {
              create_filter_technique(op, def, 96, 61, buffers(), nullptr, nullptr);
            }).find("overlay.width() == width_ && overlay.height() == height_"),
            std::string::npos);
  // A file that is not in the archive ends the construction with an error, and no empty overlay is
  // used in its place.
  EXPECT_THROW(create_filter_technique(parse(R"({"type": "composite", "filename": "none.png"})"), def,
                                       97, 61, buffers(), nullptr, nullptr),
               std::runtime_error);
}

}  // namespace
}  // namespace veltrix
