// The result of a run of the processor sections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "veltrix/document/benchmark_document.h"

namespace veltrix {

// Document type 0, the 23 rows of BenchmarkDocument; path "/v7/cpu/",
// templates "html/cpu-benchmark.html.mustache" and
// "html/cpu-benchmark-email.html.mustache".
class CPUBenchmarkDocument : public BenchmarkDocument {
 public:
  CPUBenchmarkDocument();

  std::string result_path() const override;
  std::shared_ptr<base::Asset> html_template() const override;
  std::shared_ptr<base::Asset> email_template() const override;
  // Scores every section; complete only when exactly two sections ran,
  // each with exactly its catalogue workloads; score is the score of
  // section 1 and multicore_score that of section 2 (0 for a section that
  // did not run). Validity does not depend on completeness. An unsupported
  // section id throws from SectionNode::compute_score, leaving score and
  // multicore_score as they were.
  void finalize() override;
  // 1 for 1, 2 for 2, 0 otherwise.
  int32_t score_kind(int32_t chart_kind) const override;
};

}  // namespace veltrix
