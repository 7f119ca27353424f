// The listener through which the harness reports a run as it happens.
#pragma once

#include <string>

#include "base/refcountable.h"

namespace veltrix {

class BenchmarkDocument;
class SectionNode;
class WorkloadNode;

// Task identifiers of task_started.
constexpr int kTaskSystemInformation = 1;

// Every report has an empty default, so a delegate overrides only what it
// wants. A new delegate holds one reference (its creator's). Documents and
// nodes passed in are borrowed for the call; a delegate that keeps one takes
// a reference of its own. All reports arrive on the main thread, one at a
// time, in the order of the run.
class BenchmarkDelegate : public base::Refcountable {
 public:
  BenchmarkDelegate() = default;
  ~BenchmarkDelegate() override = default;

  // The fraction of the run done, 0 at the start; the benchmark driver turns
  // the section driver's steps into fractions below 1.
  virtual void progress(float value);
  // A titled message; nothing in the harness sends it.
  virtual void notice(const std::string& title, const std::string& body);
  // Once per run, after the machine's description was gathered and before
  // the first section.
  virtual void system_information_ready(BenchmarkDocument* document);
  // Once per completed run, after scoring and the checksum; never for a
  // cancelled run.
  virtual void benchmark_finished(BenchmarkDocument* document);
  // Before a task of the run (kTaskSystemInformation).
  virtual void task_started(int task);
  // After that task.
  virtual void task_finished();
  // Before the section's first workload, with its display name.
  virtual void section_started(int section, const std::string& name);
  // After the section's last workload, also when the run was cancelled
  // within the section.
  virtual void section_finished(SectionNode* section);
  // Before the workload's factory is called, with its display name.
  virtual void workload_started(int workload, const std::string& name);
  // After the workload's node was filled and scored; not sent when the
  // workload's run threw.
  virtual void workload_finished(WorkloadNode* workload);
};

}  // namespace veltrix
