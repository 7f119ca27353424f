// The result of a run of the GPU compute section on one device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "veltrix/document/benchmark_document.h"

namespace veltrix {

// Document type 1; the 23 rows of BenchmarkDocument followed by gpu_api,
// gpu_platform_id, gpu_device_id (int32) and gpu_platform_name,
// gpu_device_name (text), all required and in the checksum. Path
// "/v7/gpu/", templates "html/gpu-benchmark.html.mustache" and
// "html/gpu-benchmark-email.html.mustache".
class GPUBenchmarkDocument : public BenchmarkDocument {
 public:
  // The three identifiers -1, the names empty.
  GPUBenchmarkDocument();

  const std::vector<base::ElementDescriptor>& elements() const override;
  // The base context plus, when the document holds a section,
  // "gpu_api_name": the name of gpu_api ("CUDA", "Metal", "OpenCL",
  // "Vulkan"); another gpu_api then throws std::runtime_error with
  // "document_error_gpu_api", which names the field.
  std::unique_ptr<mustache::HashMap> render_context() const override;
  std::string result_path() const override;
  std::shared_ptr<base::Asset> html_template() const override;
  std::shared_ptr<base::Asset> email_template() const override;
  // Scores every section, with no test of their number (a document without
  // sections stays complete); score is the first section's score, 0
  // without one; multicore_score is left as it is.
  void finalize() override;
  // For chart kind 0 the column of gpu_api: 3 CUDA, 4 Metal, 5 OpenCL,
  // 6 Vulkan, 0 for another api; 0 for every other chart kind.
  int32_t score_kind(int32_t chart_kind) const override;

  int32_t gpu_api = -1;          // 1 CUDA, 2 Metal, 3 OpenCL, 6 Vulkan
  int32_t gpu_platform_id = -1;
  int32_t gpu_device_id = -1;
  std::string gpu_platform_name;
  std::string gpu_device_name;
};

}  // namespace veltrix
