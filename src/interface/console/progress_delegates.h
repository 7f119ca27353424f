// The console's listeners of a run: human-readable progress and results,
// the finished document as JSON (--json), or one throughput per timed
// iteration for the ministat tool (--ministat).
#pragma once

#include <ostream>
#include <string>

#include "veltrix/benchmark_delegate.h"

namespace console {

// Section names, one line per finished workload and the summary, written to
// `out` (not owned); notices go to standard error.
class ConsoleBenchmarkDelegate : public veltrix::BenchmarkDelegate {
 public:
  // With `statistics` each workload line adds the mean runtime and its
  // standard deviation in milliseconds.
  ConsoleBenchmarkDelegate(std::ostream* out, bool statistics)
      : out_(out), statistics_(statistics) {}

  void notice(const std::string& title, const std::string& body) override;
  void system_information_ready(veltrix::BenchmarkDocument* document) override;
  // Nothing for a null document.
  void benchmark_finished(veltrix::BenchmarkDocument* document) override;
  void section_started(int section, const std::string& name) override;
  // "  <name, 28 wide><score, 7 wide><rate, 25 wide>", with statistics
  // "<score><mean, 8 wide> ms<(stddev) 15 wide><rate>"; precision 2 stays
  // set on the stream afterwards.
  void workload_finished(veltrix::WorkloadNode* workload) override;

 private:
  std::ostream* out_;
  bool statistics_;
};

// Writes only the finished document's JSON and a line break to standard
// output.
class JSONDelegate : public veltrix::BenchmarkDelegate {
 public:
  void benchmark_finished(veltrix::BenchmarkDocument* document) override;
};

// Writes work / runtime for every counted runtime but the first of each
// workload, one per line, to standard output; nothing for fewer than two.
class MinistatDelegate : public veltrix::BenchmarkDelegate {
 public:
  void workload_finished(veltrix::WorkloadNode* workload) override;
};

}  // namespace console
