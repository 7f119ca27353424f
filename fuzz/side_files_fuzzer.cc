// The JSON side files of the workloads, each through the reader its
// workload calls. The first input byte picks the reader:
//   0  an edit program of the photo editor, run on a small picture table
//   1  a label list of the detectors ({"labels": [...]})
//   2  an anchor list of the detectors
//   3  the recogniser's vocabulary
//   4  the recogniser's mel filter bank
//   5  the photo filter: its filter list, a NUL byte, then its command list,
//      every command run through the CPU reference on a small photograph
// and the rest is the file. Each reader refuses bad files with the
// exceptions its header names; anything else is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/image/image.h"
#include "base/json.h"
#include "fuzz_support.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/cpu/edit_program.h"
#include "veltrix/workload/cpu/video_player_workload.h"
#include "veltrix/workload/gpu/photo-filter/photo_filter_reference.h"
#include "veltrix/workload/object_detection_prediction.h"

namespace {

base::Image<unsigned char> picture(int width, int height, int seed) {
  base::Image<unsigned char> image(width, height, base::kImageFormatRGBA, 16);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 4; ++x)
      image.data()[static_cast<size_t>(y) * image.stride() + x] =
          static_cast<unsigned char>(x * 7 + y * 13 + seed);
  return image;
}

const veltrix::ImageTable& pictures() {
  static const veltrix::ImageTable* table = new veltrix::ImageTable{
      {"a.jpeg", picture(24, 16, 1)}, {"b.png", picture(24, 16, 2)}, {"c.png", picture(9, 5, 3)}};
  return *table;
}

// Whether a program's pictures stay small: scales multiplying past 8 and
// blurs wider than sigma 64 only make the work bigger (under the sanitizers
// beyond the time-out), they reach no other code. Mistyped values are left
// for the program to refuse.
bool small_work(const json::Value& program) {
  try {
    const json::Value operations = program["operations"];
    double scale = 1.0;
    for (size_t i = 0; i < operations.size(); ++i) {
      const json::Value operation = operations[i];
      const std::string type = operation["type"].get<std::string>();
      if (type == "scale") scale *= std::fabs(operation["factor"].get<double>());
      if (type == "blur" && std::fabs(operation["sigma"].get<double>()) > 64) return false;
      if (scale > 8) return false;
    }
  } catch (const std::runtime_error&) {
  }
  return true;
}

void edit_program(const std::string& text) {
  const json::Value program = json::parse(text);
  if (!small_work(program)) return;
  base::Image<unsigned char> output;
  veltrix::apply_program(program, pictures(), output);
}

void photo_filter(const std::string& text) {
  const size_t split = text.find('\0');
  if (split == std::string::npos) return;
  const json::Value filters = json::parse(text.substr(0, split));
  const json::Value commands = json::parse(text.substr(split + 1));
  static const base::Image<unsigned char>* photograph =
      new base::Image<unsigned char>(picture(20, 12, 4));
  for (size_t i = 0; i < commands.size() && i < 8; ++i)
    veltrix::photo_filter_reference(filters, *photograph, commands[i]["operations"]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::refusing([&] {
    try {
      switch (data[0] % 6) {
        case 0:
          edit_program(text);
          break;
        case 1:
          veltrix::parse_json_string_array(text, "labels.json", "labels");
          break;
        case 2:
          veltrix::parse_anchors(text);
          break;
        case 3:
          veltrix::VideoPlayerWorkload::read_vocabulary(text);
          break;
        case 4:
          veltrix::VideoPlayerWorkload::read_filters(text);
          break;
        case 5:
          photo_filter(text);
          break;
      }
    } catch (const veltrix::CheckException&) {
    } catch (const std::invalid_argument&) {
      // The label reader's "does not contain an array named labels".
    }
  });
  return 0;
}
