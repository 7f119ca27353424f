// ConsoleOptions: the record of everything the worker's command line says,
// filled by parse_command_line and read by the console main, the commands,
// make_benchmark_settings and initialize_runtime.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "veltrix/workload_ids.h"

namespace console {

// Values of ConsoleOptions::upload_mode.
constexpr int32_t kUploadAsk = 0;
constexpr int32_t kUploadAlways = 1;
constexpr int32_t kUploadNever = 2;

// A plain record with value semantics; construction sets the defaults below
// and nothing else. Numbers of 0 (iterations, workers, dataset) and -1
// (workload_gap, gpu_api, gpu_platform_id, gpu_device_id) leave the choice
// to the harness.
struct ConsoleOptions {
  bool backend = false;          // --backend: keep a reference timer installed by the host
  bool export_chart = false;
  bool export_csv = false;
  bool export_html = false;
  bool export_json = false;
  bool export_text = false;
  bool export_xml = false;
  bool check_validation = true;  // cleared by --skip-validation
  bool frequency = false;
  bool json = false;
  bool language_given = false;
  bool load = false;
  bool ministat = false;
  bool save = false;
  bool skip_sysinfo = false;
  bool smc = false;
  bool statistics = false;
  bool quiet = false;            // machine-readable output: no banner, no warnings
  bool sysinfo = false;
  bool sysinfo_json = false;
  bool sysmon = false;
  bool system_uuid = false;
  bool help = false;             // -h, -? or --help only; mistakes fail the parse instead
  bool validate = false;
  bool save_validation = false;
  bool save_visualization = false;
  bool verbose = false;
  bool version = false;
  bool version_json = false;
  bool working_set = false;
  bool workload_list = false;
  bool workload_list_json = false;
  int32_t upload_mode = kUploadAsk;
  int32_t workload_order = 0;    // 0 forward, 1 reverse, 2 random
  std::string argv0;
  std::string language;
  std::string load_path;
  std::string save_path;
  std::string export_chart_path;
  std::string export_csv_path;
  std::string export_html_path;
  std::string export_json_path;
  std::string export_text_path;
  std::string export_xml_path;
  std::string username;
  std::string password;
  std::string browser;           // result-service host; empty: the document's own
  bool use_https = true;
  int32_t dataset = 0;           // 1 mobile, 2 desktop
  int32_t iterations = 0;
  int32_t workers = 0;
  int32_t workload_gap = -1;     // milliseconds
  bool workloads_given = false;
  bool sections_given = false;
  int32_t benchmark_kind = veltrix::kBenchmarkKindCPU;  // 1 CPU, 2 GPU compute
  std::set<int> workload_ids;
  std::set<int> section_ids;
  int32_t gpu_api = -1;          // 1 CUDA, 2 Metal, 3 OpenCL, 6 Vulkan
  bool gpu_list = false;
  bool gpu_list_json = false;
  int32_t gpu_device_id = -1;
  int32_t gpu_platform_id = -1;
  std::string save_optimizer_path;
  std::string load_optimizer_path;
};

}  // namespace console
