// The entry point of the harness: one run of the CPU benchmark, the GPU
// benchmark, chosen sections or chosen workloads, into a scored document.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "veltrix/benchmark_delegate.h"
#include "veltrix/workload/workload_options.h"

namespace veltrix {

class BaseDriver;
class GPUBenchmarkDocument;

// One entry of a run's plan: a section and the workload identifiers asked
// of it, ascending. The section driver skips identifiers the section has no
// factory for.
struct SectionPlan {
  int32_t section = 0;
  std::set<int> workloads;
};

// Runs one command's plan and reports it to the outer delegate. The driver
// is itself a delegate between the section and workload drivers and the
// outer one: it turns progress steps into fractions and passes every other
// report on unchanged. One run operation per driver; main thread only.
//
// A run operation returns the finished document with one reference for the
// caller, or null when the run was cancelled (the document is released).
// Checks that fail throw veltrix::CheckException; exceptions of the system
// information, the drivers, the documents and of a CPU workload's
// iterations leave the run operation.
class BenchmarkDriver : public BenchmarkDelegate {
 public:
  // Takes a reference on `outer` (not null), released by the destructor.
  explicit BenchmarkDriver(BenchmarkDelegate* outer);
  ~BenchmarkDriver() override;

  BenchmarkDriver(const BenchmarkDriver&) = delete;
  BenchmarkDriver& operator=(const BenchmarkDriver&) = delete;

  // Sections 1 and 2 into a CPUBenchmarkDocument.
  BenchmarkDocument* run_cpu(const BenchmarkSettings& settings);
  // Section 10 on the settings' device (gpu_api -1: the compute layer's
  // preferred API) into a GPUBenchmarkDocument carrying the device's
  // identification and metrics 1000 to 1003. An API other than 1, 2, 3 or
  // 6 fails the check "!section_ids.empty()".
  GPUBenchmarkDocument* run_gpu(const BenchmarkSettings& settings);
  // The whole of each section, ascending, into a document of the kind of
  // the smallest section: CPU for 1 and 2; for 10 a GPU document
  // identified as by run_gpu (settings gpu_api 0: null without running).
  // A smallest section of another kind, or no section, fails the check
  // "document != nullptr".
  BenchmarkDocument* run_sections(const std::set<int>& sections,
                                  const BenchmarkSettings& settings);
  // As run_sections, with `workloads` as every section's plan; each
  // section runs those it has a factory for. An empty workload set fails
  // the check "!workload_ids.empty()".
  BenchmarkDocument* run_workloads(const std::set<int>& sections, const std::set<int>& workloads,
                                   const BenchmarkSettings& settings);

  // The run operations' shared body: each plans and calls run_plan; true
  // when the run completed, false when it was cancelled. An empty section
  // set fails the check "!section_ids.empty()".
  bool run_section_ids(const std::set<int>& section_ids, const WorkloadOptions* options,
                       BenchmarkDocument* document);
  bool run_workload_ids(const std::set<int>& section_ids, const std::set<int>& workload_ids,
                        const WorkloadOptions* options, BenchmarkDocument* document);
  // Records the options, date, clock and platform, gathers the machine's
  // description, runs every entry in order through a section driver, then
  // appends metrics 84 to 86, finalises, scores and checksums the document
  // and reports benchmark_finished. Its runtime is written last.
  bool run_plan(const std::vector<SectionPlan>& plan, const WorkloadOptions* options,
                BenchmarkDocument* document);

  // A driver of class T built with this driver as its delegate and a cancel
  // predicate reading this driver's cancel flag; the driver keeps a weak
  // reference to the newest one.
  template <class T>
  std::shared_ptr<T> create_driver() {
    auto driver = std::make_shared<T>(this, [this] { return cancelled_; });
    section_driver_ = driver;
    return driver;
  }

  // Asks the run to stop before its next workload and section; the run
  // operation then returns null.
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

  // With a step total of at least 1, counts one step and sends the outer
  // delegate count / total; otherwise passes `value` on.
  void progress(float value) override;
  // Passed on to the outer delegate unchanged.
  void task_started(int task) override;
  void task_finished() override;
  void section_started(int section, const std::string& name) override;
  void section_finished(SectionNode* section) override;
  void workload_started(int workload, const std::string& name) override;
  void workload_finished(WorkloadNode* workload) override;

  int32_t step_total() const { return step_total_; }
  int32_t step_count() const { return step_count_; }

 private:
  int32_t step_total_ = 0;
  int32_t step_count_ = 0;
  BenchmarkDelegate* outer_;
  bool cancelled_ = false;
  std::weak_ptr<BaseDriver> section_driver_;  // the run's section driver
};

}  // namespace veltrix
