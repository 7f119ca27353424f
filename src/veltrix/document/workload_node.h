// The result of one workload run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/document/node.h"
#include "veltrix/document/kernel_node.h"
#include "veltrix/document/temperature_node.h"
#include "veltrix/document/working_set_node.h"

namespace veltrix {

// Node "workload". Elements in order: name, id, units, threads, score,
// factory_clock, factory_runtime, workload_clock, runtime, runtime_warmup,
// runtimes, valid, rate, work, working_set (optional), kernels (optional),
// temperatures (optional), thermal_state, optimize_runtime (optional),
// transfer_runtime (optional). The checksum covers name, id, units,
// threads, score, valid, work and the kernels; the working set, thermal
// state and GPU runtimes are excluded, the other timings and the rate are
// doubles and so never counted.
//
// The workload driver writes the public fields directly; the node owns its
// working-set, kernel and temperature children.
class WorkloadNode : public base::Node {
 public:
  // Every number 0 except threads (1), empty texts and lists, no children.
  WorkloadNode() = default;
  // Releases the working set, the kernels and the temperatures.
  ~WorkloadNode() override;

  const std::vector<base::ElementDescriptor>& elements() const override;
  // The base values plus "graph_width", "rate_string" (rate_text()) and,
  // for an invalid workload only, "workload_error_style" = "workload-error".
  std::unique_ptr<mustache::HashMap> render_context() const override;
  std::string name() const override;

  // Two lines for the text report: two blanks and the name right-aligned in
  // 20 columns (a longer one whole); eleven blanks, the score right-aligned
  // in 7 columns, a blank and a bar of score / scale * 40 "|" (single
  // precision, truncated, 0 to 40: none for 0, negative or NaN).
  virtual std::string console_text(float scale) const;

  // format_rate of units and rate (narrowed to float).
  std::string rate_text() const;
  // Sample standard deviation of runtimes: 0 for none, NaN for one.
  double runtime_stddev() const;

  // The child or null; setting releases the one held before and takes over
  // the caller's reference.
  WorkingSetNode* working_set() const { return static_cast<WorkingSetNode*>(working_set_); }
  void set_working_set(WorkingSetNode* working_set);
  // Appends, taking over the caller's reference.
  void append_kernel(KernelNode* kernel);
  void append_temperature(TemperatureNode* temperature);
  const base::NodeList& kernels() const { return kernels_; }            // KernelNode
  const base::NodeList& temperatures() const { return temperatures_; }  // TemperatureNode

  std::string display_name;   // element "name"
  int32_t id = 0;
  int32_t units = 0;          // unit code of the work, see format_rate
  int32_t threads = 1;
  int32_t score = 0;          // 0 for an invalid workload
  int32_t graph_width = 0;    // report bar width; not an element
  int32_t valid = 0;          // 1 when the workload passed its validation
  double factory_clock = 0.0;
  double factory_runtime = 0.0;
  double workload_clock = 0.0;
  double runtime = 0.0;       // mean of runtimes, seconds
  double runtime_warmup = 0.0;
  std::vector<double> runtimes;
  double rate = 0.0;          // work per second
  int64_t work = 0;           // per iteration, in units
  double thermal_state = 0.0;
  double optimize_runtime = 0.0;
  double transfer_runtime = 0.0;

 private:
  base::Node* working_set_ = nullptr;
  base::NodeList kernels_;
  base::NodeList temperatures_;
};

}  // namespace veltrix
