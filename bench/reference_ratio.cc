#include "bench/reference_ratio.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {
namespace {

constexpr char kOurs[] = "veltrix";

// Keeps the wall time per iteration of every benchmark while printing as usual.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own reporter chooses.
  RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      seconds_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                     static_cast<double>(run.iterations));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Mean seconds per iteration of each benchmark name.
  std::map<std::string, double> means() const {
    std::map<std::string, double> result;
    for (const auto& [name, values] : seconds_) {
      double sum = 0;
      for (double value : values) sum += value;
      result[name] = sum / static_cast<double>(values.size());
    }
    return result;
  }

 private:
  std::map<std::string, std::vector<double>> seconds_;
};

}  // namespace

int run_with_reference_ratios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::map<std::string, double> means = reporter.means();
  for (const auto& [name, ours] : means) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos || name.compare(slash + 1, std::string::npos, kOurs) != 0) continue;
    const std::string prefix = name.substr(0, slash + 1);
    for (auto it = means.lower_bound(prefix); it != means.end() && it->first.rfind(prefix, 0) == 0;
         ++it) {
      const std::string reference = it->first.substr(prefix.size());
      if (reference == kOurs || reference.find('/') != std::string::npos || it->second <= 0) continue;
      std::printf("%s: %s / %s = %.3f (%.2f ms / %.2f ms)\n", name.substr(0, slash).c_str(), kOurs,
                  reference.c_str(), ours / it->second, ours * 1e3, it->second * 1e3);
    }
  }
  return 0;
}

}  // namespace bench
