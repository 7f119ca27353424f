/*
 * Extends the common benchmark result with the compute API and device of a GPU run, and derives
 * from gpu_api both the name shown in the report and the chart column. The document's score is not
 * computed here but copied from the first section in finalize. An unknown gpu_api is handled in
 * two ways: rendering a document with sections throws, while score_kind answers 0.
 */
#include "veltrix/document/gpu_benchmark_document.h"

#include <stdexcept>
#include <string>

#include "base/string_table.h"
#include "halogen/cl/compute_api.h"

namespace veltrix {

GPUBenchmarkDocument::GPUBenchmarkDocument() : BenchmarkDocument(1) {}

const std::vector<base::ElementDescriptor>& GPUBenchmarkDocument::elements() const {
  // Built on the first call and then shared: the rows come from member pointers, not from one
  // object's addresses, so one table serves every instance.
  static const std::vector<base::ElementDescriptor> kElements = [] {
    std::vector<base::ElementDescriptor> rows = benchmark_elements();
    rows.push_back(base::make_element("gpu_api", &GPUBenchmarkDocument::gpu_api));
    rows.push_back(base::make_element("gpu_platform_id", &GPUBenchmarkDocument::gpu_platform_id));
    rows.push_back(base::make_element("gpu_device_id", &GPUBenchmarkDocument::gpu_device_id));
    rows.push_back(
        base::make_element("gpu_platform_name", &GPUBenchmarkDocument::gpu_platform_name));
    rows.push_back(base::make_element("gpu_device_name", &GPUBenchmarkDocument::gpu_device_name));
    return rows;
  }();
  return kElements;
}

std::unique_ptr<mustache::HashMap> GPUBenchmarkDocument::render_context() const {
  std::unique_ptr<mustache::HashMap> context = BenchmarkDocument::render_context();
  // Leaves before the name lookup, so a document without sections renders even with gpu_api still
  // at its default of -1.
  if (sections().empty()) return context;
  std::string name;
  try {
    name = halogen::compute_api_name(gpu_api);
  } catch (const std::out_of_range&) {
    // A loaded document may carry any number there; "map::at" would not
    // tell the user which field is wrong.
    throw std::runtime_error(base::StringTable::instance()->get_string(
        "document_error_gpu_api", std::to_string(gpu_api), "", "", ""));
  }
  context->set("gpu_api_name", new mustache::Value<std::string>(name));
  return context;
}

std::string GPUBenchmarkDocument::result_path() const { return kind_path("gpu"); }

std::shared_ptr<base::Asset> GPUBenchmarkDocument::html_template() const {
  return kind_template("gpu", "");
}

std::shared_ptr<base::Asset> GPUBenchmarkDocument::email_template() const {
  return kind_template("gpu", "-email");
}

void GPUBenchmarkDocument::finalize() {
  // Must come first, since the next line copies the score that this call computes for the front
  // section.
  score_sections();
  score = sections().empty() ? 0 : static_cast<const SectionNode*>(sections().front())->score;
}

int32_t GPUBenchmarkDocument::score_kind(int32_t chart_kind) const {
  if (chart_kind != 0) return 0;
  switch (gpu_api) {
    case 1: return 3;  // CUDA
    case 2: return 4;  // Metal
    case 3: return 5;  // OpenCL
    case 6: return 6;  // Vulkan
    default: return 0;
  }
}

}  // namespace veltrix
