/*
 * Carries out the one action the parsed options ask for: a listing printed on standard output, or
 * a benchmark run whose document goes back to the caller. run_console_command tests the options in
 * a fixed order and the first match wins; the listings return null. With no listing chosen,
 * run_benchmark turns the options into settings, checks the GPU selection, and drives the run
 * through a delegate that fits the output format. A GPU selection that fails its check, or a
 * platform-specific option, ends the process instead of returning.
 */
#include "interface/console/console_commands.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/build_information.h"
#include "base/gadget/frequency_sampler.h"
#include "base/json.h"
#include "base/string_table.h"
#include "base/timer.h"
#include "base/wrap.h"
#include "halogen/cl/compute_api.h"
#include "halogen/cl/gpu_devices.h"
#include "interface/console/benchmark_settings.h"
#include "interface/console/ministat.h"
#include "interface/console/progress_delegates.h"
#include "interface/console/text_table.h"
#include "thorium/optimizer_cache.h"
#include "veltrix/benchmark_driver.h"
#include "veltrix/document/cpu_benchmark_document.h"
#include "veltrix/document/gpu_benchmark_document.h"
#include "veltrix/document/veltrix_system_information.h"
#include "veltrix/workload/workload_metadata.h"
#include "veltrix/workload_ids.h"

namespace console {
namespace {

std::string message(const std::string& key, const std::string& arg = "") {
  return base::StringTable::instance()->get_string(key, arg, "", "", "");
}

void print_system_information(bool as_json) {
  auto* document = new veltrix::CPUBenchmarkDocument();
  veltrix::VeltrixSystemInformation::gather(document);
  if (as_json) {
    std::cout << document->to_json();
  } else {
    base::Wrap(std::cout) << document->system_information_text();
  }
  document->release();
}

// Samples until the process is stopped from outside, since the loop has no exit. The timer starts
// once, before the loop, so each printed time counts from the start of monitoring and includes the
// sampling just done.
[[noreturn]] void monitor_frequency() {
  base::Timer timer;
  timer.clear();
  timer.start();
  for (;;) {
    std::vector<int32_t> samples = base::sample_processor_frequency(100000000, 0, 0.0, 1.0);
    std::cout << "Time: " << timer.elapsed() << std::endl;
    print_ministat(samples, 60, 10);
    std::cout << std::endl << std::endl;
  }
}

// Both workload listings take their sections from here, so the text and JSON forms show the same
// sections in the same order.
std::vector<int> listed_sections() {
  std::vector<int> sections;
  for (int section : veltrix::available_sections())
    if (veltrix::is_section_available(section)) sections.push_back(section);
  return sections;
}

void print_workload_list() {
  for (int section : listed_sections()) {
    base::Wrap(std::cout) << message("document.header.section") << " " << section << ": "
                          << veltrix::section_name(section) << "\n";
    for (int workload : veltrix::section_workload_ids(section))
      base::Wrap(std::cout) << "\t" << workload << ": " << veltrix::workload_name(workload) << "\n";
    base::Wrap(std::cout) << "\n";
  }
}

// Builds an object whose "sections" array holds one entry per listed section; each entry maps
// workload identifiers to names. JSON keys must be strings, hence the to_string. Sorting the keys
// therefore compares text, not numbers: "1001" would come before "101".
void print_workload_list_json() {
  json::Value sections = json::Value::array();
  for (int section : listed_sections()) {
    json::Value entry = json::Value::object();
    entry.set_value("section_id", json::Value(section));
    entry.set_value("section_name", json::Value(veltrix::section_name(section)));
    json::Value workloads = json::Value::object();
    for (int workload : veltrix::section_workload_ids(section))
      workloads.set_value(std::to_string(workload), json::Value(veltrix::workload_name(workload)));
    entry.set_value("workloads", workloads);
    sections.append(entry);
  }
  json::Value root = json::Value::object();
  root.set_value("sections", sections);
  char* text = json_dumps(root.node(), JSON_INDENT(2) | JSON_SORT_KEYS);
  // json_dumps returns null when it cannot encode the value, and then nothing is printed.
  // Otherwise the buffer belongs to the caller and has to be freed.
  if (text == nullptr) return;
  std::cout << text << std::endl;
  free(text);
}

void print_version_json() {
  const base::BuildInformation& build = base::build_information();
  json::Value root = json::Value::object();
  root.set_value("major", json::Value(build.major));
  root.set_value("minor", json::Value(build.minor));
  root.set_value("patch", json::Value(build.patch));
  root.set_value("branch", json::Value(build.branch));
  root.set_value("build_number", json::Value(build.build_number));
  root.set_value("commit", json::Value(build.commit));
  root.set_value("version_string", json::Value(build.version_string));
  std::cout << root.dump() << std::endl;
}

void print_gpu_list() {
  for (halogen::ComputeAPI api : halogen::available_compute_apis()) {
    std::cout << halogen::compute_api_name(api) << std::endl;
    // The header row is there from the start, so an API without devices still gets a table with
    // its column titles.
    std::vector<std::vector<std::string>> rows = {{"Platform ID", "Device ID", "Description"}};
    for (const halogen::DeviceId& id : halogen::compute_devices(api))
      rows.push_back({std::to_string(id.platform), std::to_string(id.device),
                      halogen::compute_device_description(id)});
    std::cout << text_table(rows, isatty(STDOUT_FILENO) != 0) << std::endl << std::endl;
  }
}

// ministat takes precedence over json when both are set, and statistics matters only to the plain
// console delegate. The caller has to release the result.
veltrix::BenchmarkDelegate* make_delegate(const ConsoleOptions& options) {
  if (options.ministat) return new MinistatDelegate();
  if (options.json) return new JSONDelegate();
  return new ConsoleBenchmarkDelegate(&std::cout, options.statistics);
}

// Ends the process when a GPU run names a platform or device that does not
// exist for its API.
void check_gpu_device(const halogen::DeviceId& id) {
  // Tested before the platform and device identifiers so that a machine with OpenCL platforms but
  // no usable GPU gets the more precise message. With 2 platforms and 3 devices, none of them
  // listed as a compute device, the message receives "2" and "3"; with 0 platforms control falls
  // through to the platform check.
  if (id.api == halogen::kComputeAPIOpenCL && halogen::compute_devices(id.api).empty()) {
    // The platforms may well exist; what is missing is a GPU among them.
    const halogen::DeviceCensus census = halogen::device_census();
    if (census.platforms > 0) {
      base::Wrap(std::cerr) << base::StringTable::instance()->get_string(
                                   "console_error_no_gpu_device",
                                   std::to_string(census.platforms),
                                   std::to_string(census.devices), "", "")
                            << "\n";
      // On POSIX systems the parent process sees this status as 255.
      std::exit(-1);
    }
  }
  // The platform goes first, so a wrong platform is reported as such and not as an unknown device.
  if (!halogen::is_compute_platform_valid(id)) {
    base::Wrap(std::cerr) << message("console_error_unknown_platform",
                                     halogen::compute_api_name(id.api))
                          << "\n";
    std::exit(-1);
  }
  if (!halogen::is_compute_device_valid(id)) {
    base::Wrap(std::cerr) << message("console_error_unknown_device",
                                     halogen::compute_api_name(id.api))
                          << "\n";
    std::exit(-1);
  }
}

veltrix::BenchmarkDocument* run_benchmark(ConsoleOptions& options) {
  // Built before the section test below may switch benchmark_kind to GPU, so the settings are made
  // from the kind as parsed.
  veltrix::BenchmarkSettings settings = make_benchmark_settings(options);

  halogen::DeviceId id;
  // -1 means no API was chosen. The default is filled in for the device check only;
  // settings.gpu_api keeps its -1.
  id.api = settings.gpu_api == -1 ? halogen::default_compute_api() : settings.gpu_api;
  id.platform = settings.gpu_platform_id;
  id.device = settings.gpu_device_id;
  // The set is ordered, so only the smallest section decides: for {2, 10} that is section 2.
  if (!options.section_ids.empty() && veltrix::is_gpu_section(*options.section_ids.begin()))
    options.benchmark_kind = veltrix::kBenchmarkKindGPU;
  // Before the driver exists: the check may end the process.
  if (options.benchmark_kind == veltrix::kBenchmarkKindGPU) check_gpu_device(id);
  veltrix::BenchmarkDelegate* delegate = make_delegate(options);
  auto* driver = new veltrix::BenchmarkDriver(delegate);

  if (!settings.load_optimizer_path.empty())
    thorium::OptimizerCache::instance().load(settings.load_optimizer_path);

  // Stays null, and is returned as null, when none of the branches below applies.
  veltrix::BenchmarkDocument* document = nullptr;
  try {
    // Most specific request first: chosen workloads, then whole sections, then the benchmark kind.
    // Workloads without a section do not satisfy this test and fall through to the later ones.
    if (!options.section_ids.empty() && !options.workload_ids.empty()) {
      document = driver->run_workloads(options.section_ids, options.workload_ids, settings);
    } else if (options.sections_given) {
      document = driver->run_sections(options.section_ids, settings);
    } else if (options.benchmark_kind == veltrix::kBenchmarkKindGPU) {
      document = driver->run_gpu(settings);
    } else if (options.benchmark_kind == veltrix::kBenchmarkKindCPU) {
      document = driver->run_cpu(settings);
    }
  } catch (...) {
    // The driver was constructed with the delegate, so it is released first, here as on the normal
    // path. The exception then continues to the caller.
    driver->release();
    delegate->release();
    throw;
  }
  driver->release();
  delegate->release();

  // Reached only when the run did not throw, so a failed run does not write the cache file.
  if (!settings.save_optimizer_path.empty())
    thorium::OptimizerCache::instance().save(settings.save_optimizer_path);
  return document;
}

}  // namespace

veltrix::BenchmarkDocument* run_console_command(ConsoleOptions& options) {
  if (options.sysinfo || options.sysinfo_json) {
    print_system_information(options.sysinfo_json);
    return nullptr;
  }
  // Needs no return after it, because monitor_frequency never comes back.
  if (options.frequency) monitor_frequency();
  if (options.sysmon || options.smc) {
    base::Wrap(std::cerr) << message("console_error_platform_specific", "OS X") << "\n";
    std::exit(-1);
  }
  if (options.workload_list) {
    print_workload_list();
    return nullptr;
  }
  if (options.workload_list_json) {
    print_workload_list_json();
    return nullptr;
  }
  if (options.version_json) {
    print_version_json();
    return nullptr;
  }
  if (options.gpu_list) {
    print_gpu_list();
    return nullptr;
  }
  if (options.gpu_list_json) {
    std::cout << halogen::compute_apis_json() << std::endl;
    return nullptr;
  }
  return run_benchmark(options);
}

}  // namespace console
