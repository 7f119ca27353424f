/*
 * Interprets a JSON edit program step by step on one output picture. A pointer to the current
 * picture starts at the table's source and moves to the output with the first operation; in-place
 * operations copy the source across first, while the others compute a new picture and move it in.
 * Colour adjustments all become 5x5 matrices run through one filter call, and presets combine such
 * a matrix with a list of blends. Names are resolved by small lookup tables, and a name outside
 * them ends the program with an exception.
 */
#include "veltrix/workload/cpu/edit_program.h"

#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/image/bilinear.h"
#include "base/image/blend.h"
#include "base/image/box_resize.h"
#include "base/image/composite.h"
#include "base/image/convert.h"
#include "base/image/convolve.h"
#include "base/image/crop.h"
#include "base/image/gaussian_blur.h"
#include "base/image/histogram.h"
#include "base/image/image_format.h"
#include "base/image/rotate.h"
#include "base/logging.h"
#include "veltrix/check_exception.h"

namespace veltrix {
namespace {

using Picture = base::Image<unsigned char>;
using Colour = std::array<float, 4>;

// The records of failed program checks carry fixed line numbers, the ones
// the photo editor's logs have always shown, so that logs of different
// builds can be compared.
constexpr int kBlendModeLine = 129;
constexpr int kColorModeLine = 139;
constexpr int kUnknownTypeLogLine = 271;
constexpr int kUnknownTypeLine = 272;

// Throws with the literal condition text "false" and the given line in place of the real one, so
// moving code in this file does not change the record.
[[noreturn]] void fail_check(int line) { throw CheckException("false", __FILE__, line); }

const Picture& find_picture(const ImageTable& table, const std::string& name) {
  // find(), never operator[]: the table is shared by concurrent programs.
  const auto it = table.find(name);
  if (it == table.end()) {
    const std::string message = "Unknown picture \"" + name + "\"";
    LOG(ERROR) << message;
    throw std::runtime_error(message);
  }
  // A reference into the table, not a copy: it stays valid as long as the entry does, which lets
  // apply_program() hold its address while it runs.
  return it->second;
}

struct NamedBlendMode {
  const char* name;
  base::BlendMode mode;
};
constexpr NamedBlendMode kBlendModes[] = {
    {"color-dodge", base::kBlendModeColorDodge}, {"hard-light", base::kBlendModeHardLight},
    {"hue", base::kBlendModeHue},                {"lighten", base::kBlendModeLighten},
    {"overlay", base::kBlendModeOverlay},        {"screen", base::kBlendModeScreen},
};

base::BlendMode blend_mode(const std::string& name) {
  // The comparison is between a std::string and a C string, so it compares characters, not
  // pointers; case matters.
  for (const NamedBlendMode& entry : kBlendModes)
    if (name == entry.name) return entry.mode;
  fail_check(kBlendModeLine);
}

// "hard-light" is the file format's word for the foreground side.
base::BlendColorMode blend_color_mode(const std::string& name) {
  if (name == "background") return base::kBlendColorBackground;
  if (name == "hard-light") return base::kBlendColorForeground;
  fail_check(kColorModeLine);
}

float number(const json::Value& operation, const char* key) {
  return operation[key].get<float>();
}

// One blend step of a preset, holding the arguments base::blend_tbb() takes after the picture.
struct PresetBlend {
  base::BlendMode mode;
  base::BlendColorMode color_mode;
  Colour colour;
};

// The blends of each preset, applied in order after its matrix.
std::vector<PresetBlend> preset_blends(std::string_view preset) {
  using base::kBlendColorBackground;
  using base::kBlendColorForeground;
  if (preset == "1977")
    return {{base::kBlendModeScreen, kBlendColorBackground, {0.953f, 0.416f, 0.737f, 0.3f}}};
  if (preset == "brannan")
    return {{base::kBlendModeLighten, kBlendColorForeground, {0.631f, 0.173f, 0.78f, 0.3f}}};
  if (preset == "kelvin")
    return {{base::kBlendModeColorDodge, kBlendColorForeground, {0.22f, 0.173f, 0.204f, 1.0f}},
            {base::kBlendModeOverlay, kBlendColorForeground, {0.718f, 0.49f, 0.129f, 1.0f}}};
  if (preset == "maven")
    return {{base::kBlendModeHue, kBlendColorForeground, {0.012f, 0.902f, 0.102f, 0.2f}}};
  return {};
}

// Has to list the same names as preset_blends() and preset_matrix(). A preset missing here would
// never reach them and would end as an unknown type in apply_program().
bool is_preset(std::string_view type) {
  return type == "1977" || type == "brannan" || type == "kelvin" || type == "maven";
}

// The new size of one side; below one pixel there would be no picture left.
int scaled_side(float factor, int side) {
  // With factor 0.3, a side of 5 gives 1.5 and passes, while a side of 3 gives 0.9 and is refused.
  const float product = factor * static_cast<float>(side);
  // Also refuses NaN, and sizes no image can have.
  if (!(product >= 1.0f) || product >= 2147483648.0f)
    throw std::runtime_error("scale factor " + std::to_string(factor) + " gives a side of " +
                             std::to_string(product) + " pixels");
  // Truncates rather than rounds: 0.5 x 5 = 2.5 becomes 2. The range check above keeps the value
  // within int, where the conversion is defined.
  return static_cast<int>(product);
}

// Both sides are checked before any picture is allocated, so a thin picture can fail on one side
// alone: 100 x 2 at factor 0.4 gives 40 and 0.8, and throws.
Picture scale(const Picture& source, float factor) {
  const int width = scaled_side(factor, source.width());
  const int height = scaled_side(factor, source.height());
  // Bilinear sampling skips source pixels below half size; the box filter
  // averages them all.
  if (factor < 0.5f) {
    // The filter writes into a picture that must already have its final size; format and alignment
    // follow the source, and the row range covers the full height.
    Picture result(width, height, source.format(), source.alignment());
    base::box_resize(result, source, base::RowRange{0, height}, true);
    return result;
  }
  return base::bilinear(source, width, height);
}

}  // namespace

base::FilterMatrix multiply(const base::FilterMatrix& a, const base::FilterMatrix& b) {
  base::FilterMatrix product{};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      float sum = 0.0f;
      // Matrices are stored row by row, so element (i, j) is at i * 5 + j: row 2, column 3 is
      // index 13. Changing the order of summation can change the last bits of the result.
      for (int k = 0; k < 5; ++k) sum += a[i * 5 + k] * b[k * 5 + j];
      product[i * 5 + j] = sum;
    }
  }
  return product;
}

// The order of the nested products matters, since matrix multiplication does not commute. For
// "1977" the contrast matrix is the rightmost factor and so acts first, then brightness, then
// saturation.
std::optional<base::FilterMatrix> preset_matrix(std::string_view preset) {
  if (preset == "1977")
    return multiply(multiply(base::saturate_matrix(1.3f), base::brightness_matrix(1.1f)),
                    base::contrast_matrix(1.1f));
  if (preset == "brannan") return multiply(base::contrast_matrix(1.4f), base::sepia_matrix(0.5f));
  if (preset == "maven")
    return multiply(multiply(multiply(base::saturate_matrix(1.5f), base::contrast_matrix(0.95f)),
                             base::brightness_matrix(0.95f)),
                    base::sepia_matrix(0.25f));
  return std::nullopt;
}

void apply_program(const json::Value& program, const ImageTable& table, Picture& output) {
  // Looked up before the operations are read, so an unknown source name throws even when the
  // operation list is empty.
  const Picture* current = &find_picture(table, program["filename"].get<std::string>());
  const json::Value operations = program["operations"];

  // In-place operations work on the output, which first becomes a copy of
  // the source picture (reusing its buffer when the shape matches).
  const auto edit_output = [&]() -> Picture& {
    // Copies at most once per program: after the first operation `current` points at the output
    // and this branch is skipped. Without the test, each in-place step would start again from the
    // source.
    if (current != &output) {
      output = *current;
      current = &output;
    }
    return output;
  };
  const auto replace_output = [&](Picture&& picture) {
    // The argument was computed in full before this call, so an operation may read *current while
    // that is the output itself; only now are the old pixels given up.
    output = std::move(picture);
    current = &output;
  };
  const auto filter = [&](const base::FilterMatrix& matrix) {
    base::filter_tbb(edit_output(), matrix);
  };

  for (size_t i = 0; i < operations.size(); ++i) {
    const json::Value operation = operations[i];
    const std::string type = operation["type"].get<std::string>();
    if (is_preset(type)) {
      const std::optional<base::FilterMatrix> matrix = preset_matrix(type);
      Picture& picture = edit_output();
      // "kelvin" has no matrix and goes straight to its blends.
      if (matrix) base::filter_tbb(picture, *matrix);
      for (const PresetBlend& blend : preset_blends(type))
        base::blend_tbb(picture, blend.colour, blend.mode, blend.color_mode);
    } else if (type == "blend") {
      // Both names and the colour are read before edit_output() is called, so a bad value throws
      // without the output being touched.
      const base::BlendMode mode = blend_mode(operation["mode"].get<std::string>());
      const base::BlendColorMode color_mode =
          blend_color_mode(operation["color-mode"].get<std::string>());
      const json::Value colour = operation["color"];
      const Colour rgba = {colour[size_t{0}].get<float>(), colour[size_t{1}].get<float>(),
                           colour[size_t{2}].get<float>(), colour[size_t{3}].get<float>()};
      base::blend_tbb(edit_output(), rgba, mode, color_mode);
    } else if (type == "blur") {
      replace_output(base::gaussian_blur_tbb(*current, number(operation, "sigma")));
    } else if (type == "brightness") {
      filter(base::brightness_matrix(number(operation, "factor")));
    } else if (type == "composite") {
      Picture& picture = edit_output();
      const Picture& overlay = find_picture(table, operation["filename"].get<std::string>());
      base::composite(picture, overlay, nullptr, 0, 0);
    } else if (type == "contrast") {
      filter(base::contrast_matrix(number(operation, "factor")));
    } else if (type == "manual-levels") {
      const json::Value black = operation["black_point"];
      const json::Value white = operation["white_point"];
      // Black points fill entries 0 to 2 and white points 3 to 5, both in channel order; the call
      // below passes them in that sequence.
      float levels[6];
      for (size_t c = 0; c < 3; ++c) {
        levels[c] = black[c].get<float>();
        levels[3 + c] = white[c].get<float>();
      }
      base::contrast(edit_output(), levels[0], levels[1], levels[2], levels[3], levels[4],
                     levels[5]);
    } else if (type == "crop") {
      const json::Value position = operation["position"];
      const json::Value size = operation["size"];
      replace_output(base::crop(*current, position[size_t{0}].get<int>(),
                                position[size_t{1}].get<int>(), size[size_t{0}].get<int>(),
                                size[size_t{1}].get<int>()));
    } else if (type == "grayscale") {
      // The result has another pixel format, so it replaces the output instead of being written
      // over it.
      replace_output(base::convert(*current, base::kImageFormatGrayscale));
    } else if (type == "rotate-hue") {
      filter(base::hue_rotate_matrix(number(operation, "factor")));
    } else if (type == "levels") {
      replace_output(base::stretch_levels(*current));
    } else if (type == "rotate") {
      // The rotation only reads its source despite the mutable parameter.
      replace_output(
          base::rotate_tbb_reference(const_cast<Picture&>(*current), number(operation, "angle")));
    } else if (type == "saturate") {
      filter(base::saturate_matrix(number(operation, "factor")));
    } else if (type == "scale") {
      replace_output(scale(*current, number(operation, "factor")));
    } else if (type == "sepia") {
      filter(base::sepia_matrix(number(operation, "factor")));
    } else if (type == "sharpen") {
      replace_output(base::sharpen(*current));
    } else {
      // Builds the log record directly because LOG(ERROR) would stamp the real source line instead
      // of the fixed one.
      logging::LogMessage(__FILE__, kUnknownTypeLogLine, logging::LOG_ERROR).stream() << type;
      fail_check(kUnknownTypeLine);
    }
  }
}

}  // namespace veltrix
