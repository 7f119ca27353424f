// The edit-program executor: every operation against the direct image
// library call, the presets against their matrices, and the failures.
#include "veltrix/workload/cpu/edit_program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/check_exception.h"
#include "base/image/bilinear.h"
#include "base/image/blend.h"
#include "base/image/box_resize.h"
#include "base/image/composite.h"
#include "base/image/convert.h"
#include "base/image/convolve.h"
#include "base/image/crop.h"
#include "base/image/gaussian_blur.h"
#include "base/image/histogram.h"
#include "base/image/rotate.h"
#include "base/logging.h"
#include "veltrix/check_exception.h"

namespace veltrix {
namespace {

using Picture = base::Image<unsigned char>;

// Shape and format are compared first, so the row loop can use one size for both pictures. Each
// row is compared over width x channels bytes and found through its own picture's stride, so
// padding bytes and a different alignment do not count as a difference.
bool same_pixels(const Picture& a, const Picture& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.channels() != b.channels() ||
      a.format() != b.format())
    return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.data() + size_t(y) * a.stride(), b.data() + size_t(y) * b.stride(),
                    size_t(a.width()) * a.channels()) != 0)
      return false;
  return true;
}

// A 40x30 picture with every channel varying, and an overlay whose alpha
// runs from clear to opaque.
Picture photo() {
  // A row holds 40 x 4 = 160 bytes of pixels, but with an alignment of 256 the stride may be
  // longer, so pixels are addressed through stride().
  Picture p(40, 30, base::kImageFormatRGBA, 256);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      unsigned char* px = p.data() + y * p.stride() + x * 4;
      // The sum reaches 39 x 6 + 29 = 263, and the cast keeps it modulo 256, so the bottom right
      // corner holds 7. The green sum peaks at 29 x 8 + 6 x 3 = 250 and does not wrap.
      px[0] = static_cast<unsigned char>(x * 6 + y);
      px[1] = static_cast<unsigned char>(y * 8 + (x % 7) * 3);
      px[2] = static_cast<unsigned char>((x * y) % 251);
      px[3] = 255;
    }
  return p;
}

// At 32x40 it is narrower and taller than the 40x30 photo. Placed at 0, 0, it leaves the photo's
// last 8 columns uncovered and hangs 10 rows below its bottom edge.
Picture overlay() {
  Picture p(32, 40, base::kImageFormatRGBA, 256);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 32; ++x) {
      unsigned char* px = p.data() + y * p.stride() + x * 4;
      px[0] = 250, px[1] = 240, px[2] = 10;
      // Column 0 gets alpha 0 and column 31 gets 248, so the value does not wrap.
      px[3] = static_cast<unsigned char>(x * 8);
    }
  return p;
}

// GoogleTest builds a new fixture object for each test, so a test may replace a table entry
// without affecting the others.
class EditProgramTest : public testing::Test {
 protected:
  EditProgramTest() {
    table_["photo.jpeg"] = photo();
    table_["overlay.png"] = overlay();
  }

  // Runs the operations (a JSON array text) on "photo.jpeg".
  Picture run(const std::string& operations) {
    // Starts from a default-constructed picture, so the result cannot depend on an earlier output.
    // Tests that need a used output call apply_program themselves.
    Picture output;
    apply_program(program(operations), table_, output);
    return output;
  }
  static json::Value program(const std::string& operations) {
    // The text is pasted in unchanged as the value of "operations", so the caller must supply the
    // array's brackets too.
    return json::parse(R"({"filename": "photo.jpeg", "operations": )" + operations + "}");
  }

  ImageTable table_;
  // Built by its own call to photo(), not taken from the table, so comparing the two shows whether
  // a run changed the table's picture.
  const Picture source_ = photo();
};

// In place: a copy of the source, changed.
std::function<Picture(const Picture&)> edited(std::function<void(Picture&)> change) {
  // The change is captured by value because the returned function outlives this call's parameter.
  // Working on a copy keeps source_ intact for the cases that follow.
  return [change](const Picture& source) {
    Picture copy = source;
    change(copy);
    return copy;
  };
}

// Each case pairs one operation's JSON with a function that builds the expected picture straight
// from the image library. The comparison is byte for byte, so the parameters, enum values and
// choice of library function must all match.
TEST_F(EditProgramTest, EachOperationIsItsLibraryCall) {
  // The composite case captures this picture by reference, so it has to live until the loop below
  // has run.
  const Picture lay = overlay();
  const struct {
    const char* operation;
    std::function<Picture(const Picture&)> expected;
  } cases[] = {
      {R"({"type": "brightness", "factor": 1.3})",
       edited([](Picture& p) { base::filter_tbb(p, base::brightness_matrix(1.3f)); })},
      {R"({"type": "contrast", "factor": 0.7})",
       edited([](Picture& p) { base::filter_tbb(p, base::contrast_matrix(0.7f)); })},
      {R"({"type": "saturate", "factor": 1.6})",
       edited([](Picture& p) { base::filter_tbb(p, base::saturate_matrix(1.6f)); })},
      {R"({"type": "sepia", "factor": 0.8})",
       edited([](Picture& p) { base::filter_tbb(p, base::sepia_matrix(0.8f)); })},
      {R"({"type": "rotate-hue", "factor": 75})",
       edited([](Picture& p) { base::filter_tbb(p, base::hue_rotate_matrix(75.0f)); })},
      {R"({"type": "blend", "mode": "overlay", "color-mode": "background",
           "color": [0.2, 0.4, 0.6, 0.5]})",
       edited([](Picture& p) {
         base::blend_tbb(p, {0.2f, 0.4f, 0.6f, 0.5f}, base::kBlendModeOverlay,
                         base::kBlendColorBackground);
       })},
      // "hard-light" is the foreground colour mode's spelling.
      {R"({"type": "blend", "mode": "hard-light", "color-mode": "hard-light",
           "color": [1, 0, 0.25, 0.75]})",
       edited([](Picture& p) {
         base::blend_tbb(p, {1.0f, 0.0f, 0.25f, 0.75f}, base::kBlendModeHardLight,
                         base::kBlendColorForeground);
       })},
      {R"({"type": "composite", "filename": "overlay.png"})",
       edited([&](Picture& p) { base::composite(p, lay, nullptr, 0, 0); })},
      {R"({"type": "manual-levels", "black_point": [0.1, 0.05, 0], "white_point": [0.9, 1, 0.8]})",
       edited([](Picture& p) { base::contrast(p, 0.1f, 0.05f, 0.0f, 0.9f, 1.0f, 0.8f); })},
      // An integer sigma is a number too.
      {R"({"type": "blur", "sigma": 2})",
       [](const Picture& s) { return base::gaussian_blur_tbb(s, 2.0f); }},
      {R"({"type": "crop", "position": [3, 4], "size": [20, 10]})",
       [](const Picture& s) { return base::crop(s, 3, 4, 20, 10); }},
      {R"({"type": "grayscale"})",
       [](const Picture& s) { return base::convert(s, base::kImageFormatGrayscale); }},
      {R"({"type": "levels"})", [](const Picture& s) { return base::stretch_levels(s); }},
      {R"({"type": "rotate", "angle": 12.5})",
       [](const Picture& s) {
         // The parameter is const, so the rotation is given a local copy.
         Picture copy = s;
         return base::rotate_tbb_reference(copy, 12.5f);
       }},
      {R"({"type": "sharpen"})", [](const Picture& s) { return base::sharpen(s); }},
      // 0.5 and above resample bilinearly: 40 x 0.75 = 30, 30 x 0.75 = 22.5.
      {R"({"type": "scale", "factor": 0.75})",
       [](const Picture& s) { return base::bilinear(s, 30, 22); }},
      {R"({"type": "scale", "factor": 0.5})",
       [](const Picture& s) { return base::bilinear(s, 20, 15); }},
      // Below 0.5 the box filter averages: 19.6 x 14.7.
      {R"({"type": "scale", "factor": 0.49})",
       [](const Picture& s) {
         // The sides are cut to whole pixels, 19.6 to 19 and 14.7 to 14. The row range 0 to 14
         // then covers the full height of the result in one call.
         Picture small(19, 14, s.format(), s.alignment());
         base::box_resize(small, s, base::RowRange{0, 14}, true);
         return small;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // Wraps the single operation in brackets to make the array that run() expects.
    const Picture output = run(std::string("[") + c.operation + "]");
    EXPECT_TRUE(same_pixels(output, c.expected(source_)));
    // The table's picture is only ever read.
    EXPECT_TRUE(same_pixels(table_.at("photo.jpeg"), source_));
  }
}

// Only the first operation may read the table's picture; each later one must take the previous
// result. If sepia started again from the photo, the output would be 40x30 instead of the cropped
// 30x20.
TEST_F(EditProgramTest, LaterOperationsWorkOnTheOutput) {
  Picture expected = base::crop(source_, 2, 2, 30, 20);
  base::filter_tbb(expected, base::sepia_matrix(0.5f));
  expected = base::sharpen(expected);
  const Picture output = run(R"([{"type": "crop", "position": [2, 2], "size": [30, 20]},
                                 {"type": "sepia", "factor": 0.5}, {"type": "sharpen"}])");
  EXPECT_TRUE(same_pixels(output, expected));

  // A second run over an output of another shape gives the same picture.
  Picture reused = run(R"([{"type": "scale", "factor": 2}])");
  // The output passed in is 80x60 from the factor of 2, while the first crop yields 30x20. Neither
  // the old size nor the old pixels may show in the result.
  apply_program(program(R"([{"type": "crop", "position": [2, 2], "size": [30, 20]},
                            {"type": "sepia", "factor": 0.5}, {"type": "sharpen"}])"),
                table_, reused);
  EXPECT_TRUE(same_pixels(reused, expected));
}

TEST_F(EditProgramTest, ScaleConvertsTheProductTowardZero) {
  // Replaces the fixture's photo with sides whose products are not whole numbers.
  table_["photo.jpeg"] = Picture(1001, 801, base::kImageFormatRGBA, 256);
  // Fills the whole buffer, so the resampling reads known values; only the output's size is
  // checked here.
  std::memset(table_["photo.jpeg"].data(), 90, table_["photo.jpeg"].bytes());
  const Picture output = run(R"([{"type": "scale", "factor": 0.75}])");
  // 1001 x 0.75 = 750.75 and 801 x 0.75 = 600.75, so rounding to the nearest pixel would give 751
  // x 601 and fail.
  EXPECT_EQ(output.width(), 750);
  EXPECT_EQ(output.height(), 600);
}

TEST_F(EditProgramTest, PresetMatricesAreTheirProducts) {
  // The products computed once in float32 with numpy.
  const struct {
    const char* name;
    // The first four rows of a 5x5 matrix, five values each, with the constant offset in the last
    // column. The fourth row is 0, 0, 0, 1, 0, which passes alpha through unchanged.
    float rows[20];
  } presets[] = {
      {"1977", {1.495681f, -0.2595449f, -0.02613599f, 0, -0.05500001f, -0.077319f, 1.313455f,
                -0.02613599f, 0, -0.05500002f, -0.077319f, -0.2595449f, 1.546864f, 0,
                -0.05500001f, 0, 0, 0, 1, 0}},
      {"brannan", {0.9751f, 0.5383f, 0.1323f, 0, -0.2f, 0.2443f, 1.1802f, 0.1176f, 0, -0.2f,
                   0.1904f, 0.3738f, 0.7917f, 0, -0.2f, 0, 0, 0, 1, 0}},
      {"maven", {1.036428f, -0.05987352f, 0.02044062f, 0, 0.02500001f, 0.006224082f,
                 0.9273486f, 0.01333342f, 0, 0.025f, -0.0198356f, -0.1394064f, 1.016124f, 0,
                 0.02500001f, 0, 0, 0, 1, 0}},
  };
  for (const auto& preset : presets) {
    SCOPED_TRACE(preset.name);
    const std::optional<base::FilterMatrix> matrix = preset_matrix(preset.name);
    // Has to be an ASSERT, since the loops below dereference the optional.
    ASSERT_TRUE(matrix.has_value());
    // The tolerance allows for float rounding that depends on the order of the multiplications.
    // The offsets -0.05500001 and -0.05500002 in one preset show differences of that size.
    for (int i = 0; i < 20; ++i) EXPECT_NEAR((*matrix)[i], preset.rows[i], 2e-6f) << i;
    // The fifth row must be exactly 0, 0, 0, 0, 1, so it is compared without a tolerance.
    for (int i = 20; i < 25; ++i) EXPECT_EQ((*matrix)[i], i == 24 ? 1.0f : 0.0f);
  }
  // "kelvin" is a preset made of blends alone, so it has no matrix, and "blend" is an operation
  // rather than a preset. Both must give an empty optional, not an identity matrix.
  EXPECT_FALSE(preset_matrix("kelvin").has_value());
  EXPECT_FALSE(preset_matrix("blend").has_value());
}

TEST_F(EditProgramTest, PresetsFilterOnceThenBlend) {
  const struct {
    const char* name;
    std::function<void(Picture&)> look;
  } presets[] = {
      {"1977",
       [](Picture& p) {
         // The matrix comes from the code under test, so this case checks how it is applied and
         // what follows; PresetMatricesAreTheirProducts checks its values. Pixels are stored as
         // bytes, so filtering in several passes could round differently from one pass with the
         // product.
         base::filter_tbb(p, *preset_matrix("1977"));
         base::blend_tbb(p, {0.953f, 0.416f, 0.737f, 0.3f}, base::kBlendModeScreen,
                         base::kBlendColorBackground);
       }},
      {"brannan",
       [](Picture& p) {
         base::filter_tbb(p, *preset_matrix("brannan"));
         base::blend_tbb(p, {0.631f, 0.173f, 0.78f, 0.3f}, base::kBlendModeLighten,
                         base::kBlendColorForeground);
       }},
      // Two opaque blends and no filtering.
      {"kelvin",
       [](Picture& p) {
         base::blend_tbb(p, {0.22f, 0.173f, 0.204f, 1.0f}, base::kBlendModeColorDodge,
                         base::kBlendColorForeground);
         // Works on the result of the colour dodge, so swapping the two blends would change the
         // picture.
         base::blend_tbb(p, {0.718f, 0.49f, 0.129f, 1.0f}, base::kBlendModeOverlay,
                         base::kBlendColorForeground);
       }},
      {"maven",
       [](Picture& p) {
         base::filter_tbb(p, *preset_matrix("maven"));
         base::blend_tbb(p, {0.012f, 0.902f, 0.102f, 0.2f}, base::kBlendModeHue,
                         base::kBlendColorForeground);
       }},
  };
  for (const auto& preset : presets) {
    SCOPED_TRACE(preset.name);
    Picture expected = source_;
    preset.look(expected);
    // For "maven" this builds [{"type": "maven"}]: a preset takes no parameters.
    const Picture output = run(std::string(R"([{"type": ")") + preset.name + "\"}]");
    EXPECT_TRUE(same_pixels(output, expected));
    EXPECT_TRUE(same_pixels(table_.at("photo.jpeg"), source_));
  }
}

// The output starts as the 32x40 overlay, so copying the 40x30 source into it, or clearing it,
// would be noticed.
TEST_F(EditProgramTest, EmptyOperationsLeaveTheOutputAlone) {
  Picture output = overlay();
  apply_program(program("[]"), table_, output);
  EXPECT_TRUE(same_pixels(output, overlay()));
}

// The text of the exception `body` throws, or "" when none.
template <typename Exception>
std::string failure(const std::function<void()>& body) {
  // An exception of another type is not caught here and leaves the function, which GoogleTest
  // reports as a failure of the test.
  try {
    body();
  } catch (const Exception& e) {
    return e.what();
  }
  // Reached only when the body returns normally. The failure is not fatal, so the caller still
  // gets an empty string to compare and its loop goes on.
  ADD_FAILURE() << "no exception of the expected type";
  return "";
}

TEST_F(EditProgramTest, RefusesWhatItCannotRun) {
  const struct {
    const char* operations;
    const char* message;
    // The number is a position in edit_program.cc, so moving code in that file means updating
    // these values. The messages are identical, and only the position tells which check fired:
    // (129) for a bad mode, (139) for a bad colour mode such as "foreground", whose accepted
    // spelling is "hard-light".
    const char* log;  // a piece of the ERROR record
  } cases[] = {
      {R"([{"type": "posterize"}])", "false check failed", "(272)"},
      // The mode is checked before the colour mode is read.
      {R"([{"type": "blend", "mode": "multiply", "color-mode": 7}])", "false check failed",
       "(129)"},
      {R"([{"type": "blend", "mode": "", "color-mode": "background"}])", "false check failed",
       "(129)"},
      {R"([{"type": "blend", "mode": "screen", "color-mode": "foreground",
            "color": [0, 0, 0, 1]}])",
       "false check failed", "(139)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operations);
    // GoogleTest allows one stderr capture at a time, so each one is ended by GetCapturedStderr
    // before the next begins.
    testing::internal::CaptureStderr();
    logging::SetMinLogLevel(logging::LOG_ERROR);
    EXPECT_EQ(failure<CheckException>([&] { run(c.operations); }), c.message);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(std::string("edit_program.cc") + c.log), std::string::npos) << log;
  }
  // The unknown type is logged on its own line first.
  testing::internal::CaptureStderr();
  EXPECT_THROW(run(R"([{"type": "posterize"}])"), CheckException);
  const std::string log = testing::internal::GetCapturedStderr();
  // The closing bracket ties the text to the record written just ahead of the failed check at
  // (272).
  EXPECT_NE(log.find("(271)] posterize"), std::string::npos) << log;
}

TEST_F(EditProgramTest, ReportsBadValuesAndPictures) {
  const struct {
    // A whole program rather than just its operations, because one case needs a different source
    // filename.
    const char* program;
    const char* message;
  } cases[] = {
      {R"({"filename": "photo.jpeg", "operations": [
            {"type": "crop", "position": [10.0, 20], "size": [5, 5]}]})",
       "JSON value is not an integer"},
      {R"({"filename": "photo.jpeg", "operations": [{"type": "blur", "sigma": "2"}]})",
       "JSON value is not a number"},
      {R"({"filename": "photo.jpeg", "operations": [{"type": "sepia"}]})",
       "JSON value is not a number"},
      {R"({"filename": "photo.jpeg", "operations": [{"factor": 1}]})",
       "JSON value is not a string"},
      {R"({"filename": "missing.jpeg", "operations": []})", "Unknown picture \"missing.jpeg\""},
      {R"({"filename": "photo.jpeg", "operations": [
            {"type": "composite", "filename": "frame.png"}]})",
       "Unknown picture \"frame.png\""},
      // 40 x 0.02 is below one pixel.
      {R"({"filename": "photo.jpeg", "operations": [{"type": "scale", "factor": 0.02}]})",
       "scale factor 0.020000 gives a side of 0.800000 pixels"},
      {R"({"filename": "photo.jpeg", "operations": [{"type": "scale", "factor": -1}]})",
       "scale factor -1.000000 gives a side of -40.000000 pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // Fresh for each case, so a failed run leaves nothing behind for the next.
    Picture output;
    EXPECT_EQ(failure<std::runtime_error>(
                  [&] { apply_program(json::parse(c.program), table_, output); }),
              c.message);
  }
  // Looking up "missing.jpeg" or "frame.png" with the map's operator[] would insert empty pictures
  // and raise the count above two.
  EXPECT_EQ(table_.size(), 2u);  // a miss adds no entry
}

TEST_F(EditProgramTest, ColourOperationsNeedRGBA) {
  // Declared outside the throwing call so that its state can be examined afterwards.
  Picture output;
  // The grayscale step succeeds and sepia then meets a picture that is not RGBA. The exception
  // expected is base::CheckException, the image library's own type.
  EXPECT_THROW(apply_program(program(R"([{"type": "grayscale"}, {"type": "sepia", "factor": 1}])"),
                             table_, output),
               base::CheckException);
  // What the failing operation found stays.
  EXPECT_EQ(output.format(), base::kImageFormatGrayscale);
}

}  // namespace
}  // namespace veltrix
