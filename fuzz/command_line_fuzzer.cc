// The command lines of the worker and of the launcher, split at NUL bytes
// into arguments after a first byte that picks the program (bit 0: worker
// or launcher) and whether the worker sees a GPU (bit 1). The worker's
// parse may refuse a line but must never throw what it does not document;
// the launcher's must pass every argument on but the "--arch" pairs.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "interface/console/command_line.h"
#include "interface/console/console_options.h"
#include "launcher/launcher_arguments.h"
#include "veltrix/compute_layer.h"

namespace {

// Answers the GPU question without loading OpenCL.
class FixedGpu : public veltrix::ComputeLayer {
 public:
  bool present = false;
  int32_t preferred_compute_api() override {
    return present ? veltrix::kComputeAPIOpenCL : veltrix::kComputeAPINone;
  }
  bool has_gpu_devices() override { return present; }
  cl_platform_id platform_handle(const veltrix::ComputeDeviceId&) override { return nullptr; }
  cl_device_id device_handle(const veltrix::ComputeDeviceId&) override { return nullptr; }
  std::unique_ptr<veltrix::ComputeSession> open_session(cl_platform_id, cl_device_id,
                                                        const std::string&) override {
    return nullptr;
  }
};

FixedGpu& gpu() {
  static FixedGpu* layer = [] {
    auto* fixed = new FixedGpu();
    veltrix::set_compute_layer(fixed);
    return fixed;
  }();
  return *layer;
}

void parse_worker(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The messages of refused options would drown libFuzzer's report.
  std::ostringstream errors;
  std::streambuf* old = std::cerr.rdbuf(errors.rdbuf());
  try {
    console::ConsoleOptions options;
    console::parse_command_line(options, static_cast<int>(words.size()), argv.data());
  } catch (const std::invalid_argument&) {
    // A --section or --workload piece without a number.
  } catch (const std::out_of_range&) {
    // A number there beyond int.
  } catch (...) {
    std::cerr.rdbuf(old);
    throw;
  }
  std::cerr.rdbuf(old);
}

void parse_launcher(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  const launcher::LauncherArguments parsed =
      launcher::parse_launcher_arguments(static_cast<int>(words.size()), argv.data());
  if (parsed.missing_architecture_value) return;
  // Every argument but the "--arch" pairs, behind "--argv0" and argv[0].
  std::vector<std::string> expected = {"--argv0", words[0]};
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--arch") {
      ++i;
      continue;
    }
    expected.push_back(words[i]);
  }
  if (parsed.command_line.arguments() != expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  std::vector<std::string> words = {"veltrix"};
  std::string word;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 1) words.push_back(word);
  if (selector % 2 == 0) {
    gpu().present = (selector & 2) != 0;
    fuzz::refusing([&] { parse_worker(words); });
  } else {
    parse_launcher(words);
  }
  return 0;
}
