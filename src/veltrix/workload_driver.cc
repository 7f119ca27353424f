#include "veltrix/workload_driver.h"

#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>

#include "base/gadget/system.h"
#include "base/logging.h"
#include "base/timer.h"
#include "thorium/optimizer_cache.h"
#include "veltrix/document/workload_node.h"
#include "veltrix/workload/reference_values.h"
#include "veltrix/workload/workload.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload/workload_metadata.h"
#include "veltrix/workload_ids.h"

namespace veltrix {

namespace {

// Whether a valid result of the workload can be scored in the section: it
// needs a reference throughput there and a finite quotient.
bool has_finite_score(int section, int workload, double throughput) {
  const double reference = workload_reference_value(section, workload);
  return reference > 0.0 &&
         std::isfinite(throughput / reference * section_reference_score(section));
}

}  // namespace

WorkloadNode* WorkloadDriver::run(int section, int workload, const WorkloadOptions* options) {
  const std::string name = workload_name(workload);
  thorium::OptimizerCache::instance().set_workload(name);
  const WorkloadFactory factory = workload_factory(section, workload);
  delegate_->workload_started(workload, name);

  const double factory_clock = base::process_timer().elapsed();
  base::Timer factory_timer;
  factory_timer.start();
  std::unique_ptr<Workload> instance;
  try {
    instance.reset(factory(section, options));
    if (!instance) throw std::runtime_error("Workload factory returned nothing");
    instance->initialize();
  } catch (const std::exception& e) {
    // A workload that cannot be set up scores 0; the run goes on.
    LOG(ERROR) << e.what();
    instance.reset();
  }
  factory_timer.stop();
  LOG(INFO) << "factory " << workload << " " << factory_timer.elapsed() << "s";

  const double workload_clock = base::process_timer().elapsed();
  WorkloadResult result;
  if (instance) {
    instance->run();
    result = instance->result();
  }

  auto* node = new WorkloadNode();
  node->id = workload;
  node->display_name = name;
  node->units = result.unit;
  node->threads = result.threads;
  node->factory_clock = factory_clock;
  node->factory_runtime = factory_timer.elapsed();
  node->workload_clock = workload_clock;
  node->runtime = result.runtime;
  node->runtime_warmup = result.runtime_warmup;
  node->runtimes = result.runtimes;
  node->valid = result.valid ? 1 : 0;
  node->rate = result.throughput;
  node->work = static_cast<int64_t>(result.work);
  for (KernelNode* kernel : result.kernels) {
    // The workload keeps its own reference until it is destroyed.
    kernel->add_ref();
    node->append_kernel(kernel);
  }
  node->optimize_runtime = result.optimize_runtime;
  node->transfer_runtime = result.transfer_runtime;

  if (is_cpu_section(section) || is_gpu_section(section)) {
    if (node->valid != 0 && !has_finite_score(section, workload, result.throughput)) {
      // A workload named for a section without its reference (or a run whose
      // timer did not advance) has no meaningful score; do not let a 0 pass
      // as a valid result.
      LOG(ERROR) << "Workload " << workload << " has no finite score in section " << section;
      node->valid = 0;
    }
    node->score = workload_score(section, workload, node->valid != 0, result.throughput);
  }

  if (!result.working_set.empty()) {
    auto* working_set = new WorkingSetNode();
    working_set->set_samples(result.working_set);
    node->set_working_set(working_set);
  }
  node->thermal_state = static_cast<double>(base::current_system()->thermal_state());

  try {
    delegate_->workload_finished(node);
  } catch (...) {
    node->release();
    throw;
  }
  return node;
}

}  // namespace veltrix
