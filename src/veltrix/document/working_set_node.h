// Statistics of a workload's memory working set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/document/node.h"

namespace veltrix {

// Node "working_set": minimum, maximum, median, mean (int64, bytes),
// stddev (double), sizes (int64 list); all required and in the node's own
// checksum text (the workload node leaves the whole child out of its).
class WorkingSetNode : public base::Node {
 public:
  // Every statistic 0, no sizes.
  WorkingSetNode() = default;

  const std::vector<base::ElementDescriptor>& elements() const override;
  std::string name() const override;

  // Fills every element from the samples, in bytes, in the order taken:
  // smallest and largest; the median of the sorted samples (the mean of the
  // two middle ones, truncated toward zero, for an even count); the mean as
  // the unsigned sum divided by the count, truncated; the sample standard
  // deviation around that integer mean, NaN for a single sample; sizes, a
  // copy. No samples: the statistics stay 0 and sizes is emptied.
  void set_samples(const std::vector<int64_t>& samples);

  int64_t minimum = 0;
  int64_t maximum = 0;
  int64_t median = 0;
  int64_t mean = 0;
  double stddev = 0.0;
  std::vector<int64_t> sizes;
};

}  // namespace veltrix
