/*
 * Represents a run made of repeated iterations, which it owns and stores beside the common
 * benchmark elements. Its finalize() scores the iterations and combines them into one geometric
 * mean.
 */
#include "veltrix/document/endurance_benchmark_document.h"

#include <cmath>
#include <limits>

#include "base/logging.h"

namespace veltrix {

namespace {

// Limits are tested before the cast, because converting an out-of-range double to int32_t is
// undefined. Halves round away from zero: 2.5 gives 3.
int32_t saturated_round(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

}  // namespace

EnduranceBenchmarkDocument::EnduranceBenchmarkDocument() : BenchmarkDocument(7) {
  LOG(INFO) << "EnduranceBenchmarkDocument";
}

// The iterations belong to this class, so it releases them itself.
EnduranceBenchmarkDocument::~EnduranceBenchmarkDocument() { release_nodes(&iterations_); }

const std::vector<base::ElementDescriptor>& EnduranceBenchmarkDocument::elements() const {
  // Built once, on first use: the shared rows first, then the iterations.
  static const std::vector<base::ElementDescriptor> kElements = [] {
    std::vector<base::ElementDescriptor> rows = benchmark_elements();
    rows.push_back(base::make_child_element<EnduranceIterationNode>(
        "iterations", &EnduranceBenchmarkDocument::iterations_));
    return rows;
  }();
  return kElements;
}

std::string EnduranceBenchmarkDocument::result_path() const { return kind_path("endurance"); }

std::shared_ptr<base::Asset> EnduranceBenchmarkDocument::html_template() const {
  return kind_template("endurance", "");
}

std::shared_ptr<base::Asset> EnduranceBenchmarkDocument::email_template() const {
  return kind_template("endurance", "-email");
}

void EnduranceBenchmarkDocument::finalize() {
  valid = 1;
  complete_benchmark = 1;
  double product = 1.0;
  for (base::Node* node : iterations_) {
    auto* iteration = static_cast<EnduranceIterationNode*>(node);
    // The score must be computed before it enters the product.
    iteration->compute_score();
    product *= iteration->score;
  }
  // With no iterations the exponent is +infinity and pow(1, inf) is 1.
  const double n = static_cast<double>(iterations_.size());
  // Scores of 1000 and 4000 multiply to 4000000, whose square root gives 2000.
  score = saturated_round(std::pow(product, 1.0 / n));
}

int32_t EnduranceBenchmarkDocument::score_kind(int32_t chart_kind) const {
  return cpu_score_kind(chart_kind);
}

}  // namespace veltrix
