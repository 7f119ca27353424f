#include "veltrix/document/working_set_node.h"

#include <algorithm>
#include <cmath>

namespace veltrix {

using base::make_element;

const std::vector<base::ElementDescriptor>& WorkingSetNode::elements() const {
  static const std::vector<base::ElementDescriptor> kElements = {
      make_element("minimum", &WorkingSetNode::minimum),
      make_element("maximum", &WorkingSetNode::maximum),
      make_element("median", &WorkingSetNode::median),
      make_element("mean", &WorkingSetNode::mean),
      make_element("stddev", &WorkingSetNode::stddev),
      make_element("sizes", &WorkingSetNode::sizes),
  };
  return kElements;
}

std::string WorkingSetNode::name() const { return "working_set"; }

void WorkingSetNode::set_samples(const std::vector<int64_t>& samples) {
  sizes = samples;
  if (samples.empty()) return;
  const size_t n = samples.size();

  const auto [smallest, largest] = std::minmax_element(samples.begin(), samples.end());
  minimum = *smallest;
  maximum = *largest;

  std::vector<int64_t> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  if (n % 2 == 1) {
    median = sorted[n / 2];
  } else {
    // Wide enough that two large sizes cannot overflow before the halving.
    const __int128 pair = static_cast<__int128>(sorted[n / 2 - 1]) + sorted[n / 2];
    median = static_cast<int64_t>(pair / 2);
  }

  uint64_t sum = 0;
  for (int64_t sample : samples) sum += static_cast<uint64_t>(sample);
  mean = static_cast<int64_t>(sum / n);

  // Squares of byte counts overflow 64-bit integers from about 3 GB apart,
  // so they are accumulated in floating point; each difference is taken
  // exactly first.
  double squares = 0.0;
  for (int64_t sample : samples) {
    const auto difference = static_cast<double>(static_cast<__int128>(sample) - mean);
    squares += difference * difference;
  }
  stddev = std::sqrt(squares / static_cast<double>(n - 1));
}

}  // namespace veltrix
