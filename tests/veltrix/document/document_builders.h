// Small builders of benchmark documents for the document tests.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/document/browser_node.h"
#include "veltrix/document/cpu_benchmark_document.h"
#include "veltrix/document/endurance_benchmark_document.h"
#include "veltrix/document/gpu_benchmark_document.h"
#include "veltrix/document/kernel_node.h"
#include "veltrix/document/section_node.h"
#include "veltrix/document/temperature_node.h"
#include "veltrix/document/workload_node.h"
#include "veltrix/document/working_set_node.h"

namespace veltrix {
namespace test_documents {

inline WorkloadNode* workload(int32_t id, int32_t score, int32_t valid = 1) {
  auto* node = new WorkloadNode();
  node->id = id;
  node->score = score;
  node->valid = valid;
  return node;
}

// A section holding one workload of score `score` per identifier.
inline SectionNode* section(int32_t id, const std::set<int>& workload_ids, int32_t score = 1000) {
  auto* node = new SectionNode();
  node->id = id;
  for (int workload_id : workload_ids) node->append_workload(workload(workload_id, score));
  return node;
}

// A workload with every child and a value in every element.
inline WorkloadNode* full_workload(int32_t id) {
  WorkloadNode* node = workload(id, 2345);
  node->display_name = "Workload " + std::to_string(id);
  node->units = 20;
  node->threads = 4;
  node->factory_clock = 1.25;
  node->factory_runtime = 0.125;
  node->workload_clock = 2.5;
  node->runtime = 0.123456789012345;
  node->runtime_warmup = 0.2;
  node->runtimes = {0.1, 0.15, 0.120370367036703};
  node->rate = 1234.5678;
  node->work = 5000000000;
  node->thermal_state = -1.0;
  node->optimize_runtime = 0.5;
  node->transfer_runtime = 0.25;
  auto* working_set = new WorkingSetNode();
  working_set->set_samples({100, 300, 200});
  node->set_working_set(working_set);
  auto* kernel = new KernelNode();
  kernel->kernel_name = "blur";
  kernel->sizes = {16, 16, 1};
  node->append_kernel(kernel);
  auto* temperature = new TemperatureNode();
  temperature->clock = 3.5;
  temperature->temperatures = {{"package", 55}};  // one entry: maps have no order
  node->append_temperature(temperature);
  return node;
}

// Fills every element of a benchmark document: metrics, browser, options,
// frequency and status nodes, two sections of two full workloads each.
inline void fill(BenchmarkDocument* document) {
  document->date = "2024-05-06 07:08:09 +0000";
  document->clock = 1.5;
  document->runtime = 123.456789;
  document->set_system_uuid("0123456789abcdef0123456789abcdef");
  document->metrics().push_back(new base::SystemMetricNode(5, "Model X"));
  document->metrics().push_back(new base::SystemMetricNode(12, int64_t{8}, 1));
  auto* browser = new base::BrowserNode();
  browser->set_url("https://results.example.invalid/v7/cpu/1");
  document->set_browser(browser);
  auto* options = new OptionsNode();
  options->iterations = 5;
  options->workload_gap = 5000;
  document->set_options(options);
  auto* frequency = new ProcessorFrequencyNode();
  frequency->frequencies = {2400, 2401};
  document->set_processor_frequency(frequency);
  auto* status = new ProcessorStatusNode();
  status->online = 8;
  status->maximum_frequency = 3000000000;
  status->frequencies = {1, 2};
  document->set_processor_status(status);
  for (int32_t id : {1, 2}) {
    auto* node = new SectionNode();
    node->id = id;
    node->display_name = id == 1 ? "Single-Core" : "Multi-Core";
    node->score = 1000 * id;
    node->valid = 1;
    node->append_workload(full_workload(101));
    node->append_workload(full_workload(105));
    document->sections().push_back(node);
  }
  document->score = 1000;
  document->multicore_score = 2000;
  document->valid = 1;
}

// A filled CPU document with a stored, valid checksum.
inline CPUBenchmarkDocument* full_cpu_document() {
  auto* document = new CPUBenchmarkDocument();
  fill(document);
  document->update_checksum();
  return document;
}

// A filled GPU document (OpenCL platform 0, device 1) with a valid checksum.
inline GPUBenchmarkDocument* full_gpu_document() {
  auto* document = new GPUBenchmarkDocument();
  fill(document);
  document->gpu_api = 3;
  document->gpu_platform_id = 0;
  document->gpu_device_id = 1;
  document->gpu_platform_name = "Platform";
  document->gpu_device_name = "Device";
  document->update_checksum();
  return document;
}

// A filled endurance document of one iteration with a valid checksum.
inline EnduranceBenchmarkDocument* full_endurance_document() {
  auto* document = new EnduranceBenchmarkDocument();
  fill(document);
  auto* iteration = new EnduranceIterationNode();
  iteration->score = 77;
  iteration->append_workload(full_workload(201));
  document->iterations().push_back(iteration);
  document->update_checksum();
  return document;
}

}  // namespace test_documents
}  // namespace veltrix
