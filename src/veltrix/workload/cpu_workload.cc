/*
 * Runs a workload for the requested number of iterations, timing only the worker, and turns the
 * runtimes into a result. Each pass resets the workload, measures it and logs its rate. Finalising
 * and computing the result follow once after the loop, while output and validation are skipped
 * after a cancellation.
 */
#include "veltrix/workload/cpu_workload.h"

#include "base/document/units.h"
#include "base/fpcr.h"
#include "base/gadget/working_set.h"
#include "base/logging.h"
#include "base/scoped_fpcr.h"
#include "base/system_basics.h"
#include "base/timer.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload_ids.h"

namespace veltrix {

namespace {

// A single-core section gets one thread whatever was requested; the other two leave the choice to
// count_threads.
int section_threads(int section, int workers, int (*count_threads)(int)) {
  if (section == kSectionSingleCore) return 1;
  if (section == kSectionMultiCore || section == kSectionEndurance) return count_threads(workers);
  // This condition is false for every section, so the check throws and the return merely completes
  // the function.
  VELTRIX_CHECK(false && "Unsupported section");
  return 0;
}

}  // namespace

int thread_count(int requested) {
  // Zero or a negative request means all available threads.
  return requested > 0 ? requested : base::threads_available();
}

CPUWorkload::CPUWorkload(int section, const WorkloadOptions* options, int (*count_threads)(int))
    : Workload(options),
      section_(section),
      threads_(section_threads(section, options->workers, count_threads)) {}

void CPUWorkload::call_worker() { worker(); }

void CPUWorkload::run() {
  std::vector<double> runtimes;
  std::vector<int64_t> working_set;
  bool cancelled = false;
  for (int iteration = 0; iteration < options_->iterations; ++iteration) {
    // Polled between iterations only, so a running worker finishes and its time still counts.
    if (options_->cancelled != nullptr && *options_->cancelled) {
      cancelled = true;
      break;
    }
    // Done before the timer starts, so preparation is not part of the runtime.
    reset();
    if (options_->log_working_set) base::working_set_reset();
    base::Timer timer;
    timer.start();
    // Flush-to-zero stays on until the iteration's log line is written, and
    // is undone however the iteration ends.
    base::ScopedFpcr saved_fpcr;
    base::set_flush_to_zero(true);
    call_worker();
    timer.stop();
    const double seconds = timer.elapsed();
    if (options_->log_working_set) {
      const int64_t bytes = base::working_set_bytes();
      LOG(INFO) << "working set: " << static_cast<float>(static_cast<double>(bytes) / 1048576.0)
                << "MB";
      working_set.push_back(bytes);
    }
    runtimes.push_back(seconds);
    LOG(INFO) << "workload " << id() << " "
              << base::format_rate(unit(), static_cast<float>(rate(seconds))) << " " << seconds
              << "s";
  }
  // Comes before the outputs and the validation, so an override must keep whatever write_outputs
  // and validate read.
  finalize();
  // After a cancellation this covers just the completed iterations, possibly none.
  result_ = compute_result(runtimes);
  if (!cancelled) {
    if (options_->save_visualization) {
      LOG(INFO) << "calling save_visualization";
      save_visualization();
    }
    // Outputs are written before validation, so they exist even when it fails.
    if (options_->save_validation) write_outputs();
    result_.valid = validate();
    if (!result_.valid) LOG(ERROR) << "workload " << id() << " failed validation";
  }
  if (options_->log_working_set) result_.working_set = std::move(working_set);
}

}  // namespace veltrix
