// Runs one workload of one section and turns its result into a scored
// WorkloadNode.
#pragma once

#include <cstdint>

#include "veltrix/base_driver.h"
#include "veltrix/workload/workload_options.h"

namespace veltrix {

class WorkloadNode;

// The score of a throughput against a reference: section_score × throughput
// ÷ reference, rounded half away from zero. 0 when `valid` is false; 0 also
// when the product is not finite (a reference of 0) or lies outside the
// int32 range, so no result turns into an undefined conversion.
int32_t workload_score(bool valid, double throughput, double reference, double section_score);

class WorkloadDriver : public BaseDriver {
 public:
  using BaseDriver::BaseDriver;

  // Names the optimizer cache's workload, announces it, creates and
  // initialises it (timed as the factory runtime), runs it and returns a
  // new node with its result, scored in CPU and GPU sections. A factory or
  // initialisation that throws a std::exception is logged and gives a node
  // with the zero result (valid 0, score 0); an exception of the run itself
  // leaves after the workload was destroyed, without workload_finished.
  // The caller has checked that the pair has a factory. Never null.
  WorkloadNode* run(int section, int workload, const WorkloadOptions* options);
};

}  // namespace veltrix
