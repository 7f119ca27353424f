/*
 * Sets up and records the blend of an image with one constant colour. The constructor picks the
 * JSON object that holds the parameters, turns its mode names into numbers and puts the colour
 * into an input buffer. apply() then passes these stored values to the kernel and schedules it, so
 * everything the kernel needs is settled at construction.
 */
#include "veltrix/workload/gpu/photo-filter/blend.h"

#include <mutex>
#include <set>

#include "base/logging.h"
#include "veltrix/check_exception.h"

namespace veltrix {

namespace {

// Unknown names fall back to 0; each is reported once so that a typo in a
// filter file is visible without flooding the log.
template <typename T>
T lookup_or_zero(const std::unordered_map<std::string, T>& table, const std::string& name,
                 const char* what) {
  // The tables are not modified after they are built, so the search needs no lock; only the set of
  // reported names does.
  const auto it = table.find(name);
  if (it != table.end()) return it->second;
  // These statics exist once per value type T, so blend modes and colour modes keep separate sets:
  // a name unknown to both tables is reported once for each.
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> lock(mutex);
  if (reported.insert(name).second)
    LOG(WARNING) << "Unknown " << what << " \"" << name << "\", using " << T(0);
  return T(0);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::unordered_map<std::string, base::BlendMode>& blend_mode_names() {
  static const std::unordered_map<std::string, base::BlendMode> names = {
      {"color-dodge", base::kBlendModeColorDodge}, {"hard-light", base::kBlendModeHardLight},
      {"hue", base::kBlendModeHue},                {"lighten", base::kBlendModeLighten},
      {"overlay", base::kBlendModeOverlay},        {"screen", base::kBlendModeScreen},
  };
  return names;
}

const std::unordered_map<std::string, base::BlendColorMode>& blend_color_mode_names() {
  static const std::unordered_map<std::string, base::BlendColorMode> names = {
      {"background", base::kBlendColorBackground},
      {"foreground", base::kBlendColorForeground},
  };
  return names;
}

base::BlendMode blend_mode_from_name(const std::string& name) {
  return lookup_or_zero(blend_mode_names(), name, "blend mode");
}

base::BlendColorMode blend_color_mode_from_name(const std::string& name) {
  return lookup_or_zero(blend_color_mode_names(), name, "blend colour mode");
}

std::array<float, 4> parse_rgba_color(const json::Value& array) {
  std::array<float, 4> color{};
  for (size_t i = 0; i < 4; ++i) {
    color[i] = array[i].get<float>();
    // A NaN fails as well, since both comparisons are false for it.
    VELTRIX_CHECK(color[i] >= 0.0f && color[i] <= 1.0f);
  }
  return color;
}

Blend::Blend(const json::Value& operation, const json::Value& definition, int width, int height,
             thorium::ImageBuffer<unsigned char>* source,
             thorium::ImageBuffer<unsigned char>* destination, thorium::BufferManager* buffers)
    : FilterTechnique(width, height, source, destination) {
  // The type is settled before the colour buffer is added, so an unsupported one fails without
  // adding a buffer.
  const std::string type = operation["type"].get<std::string>();
  json::Value parameters;
  if (type == "blend") {
    parameters = operation;
  } else if (type == "1977" || type == "brannan" || type == "kelvin" || type == "maven") {
    // These looks take their colour and modes from the filter's definition; the operation supplies
    // only the type.
    parameters = definition;
  } else {
    LOG(ERROR) << "Filter " << type << " is not available";
    VELTRIX_CHECK(false);
  }
  // Created with a count of 0; the assignment to host() below supplies the four floats, in the
  // order of the JSON array.
  color_ = buffers->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  const std::array<float, 4> color = parse_rgba_color(parameters["color"]);
  color_->host().assign(color.begin(), color.end());
  blend_mode_ = blend_mode_from_name(parameters["mode"].get<std::string>());
  color_mode_ = blend_color_mode_from_name(parameters["color-mode"].get<std::string>());
}

void Blend::apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
                  const std::string& queue_name) {
  // The modes are passed from int32_t members and not as enums, which fixes the width of these two
  // arguments at 32 bits.
  kernel_ = kernels->add_kernel(kPhotoFilterProgram, "blend", queue_name, width_, height_, source_,
                                pitch(source_), destination_, pitch(destination_), color_,
                                blend_mode_, color_mode_);
  schedule(kernel_, optimizer);
}

}  // namespace veltrix
