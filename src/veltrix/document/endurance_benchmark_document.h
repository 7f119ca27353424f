// The result of an endurance run: the workloads run again and again, one
// iteration node per pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/endurance_iteration_node.h"

namespace veltrix {

// Document type 7; the 23 rows of BenchmarkDocument followed by
// "iterations" (EnduranceIterationNode list, required, in the checksum).
// Path "/v7/endurance/", templates "html/endurance-benchmark.html.mustache"
// and "html/endurance-benchmark-email.html.mustache". The console runs no
// endurance benchmark: such documents come only from stored results.
class EnduranceBenchmarkDocument : public BenchmarkDocument {
 public:
  // No iterations; logs "EnduranceBenchmarkDocument" at INFO.
  EnduranceBenchmarkDocument();
  // Releases the iterations.
  ~EnduranceBenchmarkDocument() override;

  const std::vector<base::ElementDescriptor>& elements() const override;
  std::string result_path() const override;
  std::shared_ptr<base::Asset> html_template() const override;
  std::shared_ptr<base::Asset> email_template() const override;
  // valid and complete_benchmark become 1 and stay so. Each iteration's
  // score is computed; score becomes the n-th root of their product (taken
  // as they are, with no lower limit), rounded half away from zero and
  // saturated to int32; NaN gives 0, an iteration score of 0 gives 0, and
  // no iterations give 1. Sections and multicore_score are not touched.
  void finalize() override;
  // 1 for 1, 2 for 2, 0 otherwise.
  int32_t score_kind(int32_t chart_kind) const override;

  // The EnduranceIterationNode list itself; appended nodes are handed over
  // with their creation reference.
  base::NodeList& iterations() { return iterations_; }
  const base::NodeList& iterations() const { return iterations_; }

 private:
  base::NodeList iterations_;
};

}  // namespace veltrix
