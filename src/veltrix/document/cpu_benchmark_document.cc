/*
 * Supplies what sets a processor run apart from other benchmark documents: its path, its templates
 * and the rule by which finalize() turns section scores into the document's two scores.
 */
#include "veltrix/document/cpu_benchmark_document.h"

#include "veltrix/workload_ids.h"

namespace veltrix {

CPUBenchmarkDocument::CPUBenchmarkDocument() : BenchmarkDocument(0) {}

std::string CPUBenchmarkDocument::result_path() const { return kind_path("cpu"); }

std::shared_ptr<base::Asset> CPUBenchmarkDocument::html_template() const {
  return kind_template("cpu", "");
}

std::shared_ptr<base::Asset> CPUBenchmarkDocument::email_template() const {
  return kind_template("cpu", "-email");
}

void CPUBenchmarkDocument::finalize() {
  // Comes first because the section scores read below are computed here.
  score_sections();
  // The whole processor benchmark is the single-core and the multi-core
  // section together.
  if (sections().size() != 2) complete_benchmark = 0;
  score = section_score(kSectionSingleCore);
  multicore_score = section_score(kSectionMultiCore);
}

int32_t CPUBenchmarkDocument::score_kind(int32_t chart_kind) const {
  return cpu_score_kind(chart_kind);
}

}  // namespace veltrix
