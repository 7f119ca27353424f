#include "bench/reference_ratio.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {
namespace {

constexpr char kOurs[] = "veltrix";

// "veltrix", or "veltrix_<body>" for one of our bodies forced by name.
bool is_ours(const std::string& side) {
  return side.rfind(kOurs, 0) == 0 &&
         (side.size() == sizeof(kOurs) - 1 || side[sizeof(kOurs) - 1] == '_');
}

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

  // Median seconds per iteration of each benchmark name over its
  // repetitions (the mean of the middle two for an even count): one slow
  // repetition on a loaded machine does not move it.
  std::map<std::string, double> medians() const {
    std::map<std::string, double> result;
    for (const auto& [name, recorded] : seconds_) {
      std::vector<double> values = recorded;
      std::sort(values.begin(), values.end());
      const size_t half = values.size() / 2;
      result[name] = values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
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

  const std::map<std::string, double> medians = reporter.medians();
  for (const auto& [name, ours] : medians) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos || !is_ours(name.substr(slash + 1))) continue;
    const std::string side = name.substr(slash + 1);
    const std::string prefix = name.substr(0, slash + 1);
    for (auto it = medians.lower_bound(prefix); it != medians.end() && it->first.rfind(prefix, 0) == 0;
         ++it) {
      const std::string reference = it->first.substr(prefix.size());
      if (is_ours(reference) || reference.find('/') != std::string::npos || it->second <= 0) continue;
      std::printf("%s: %s / %s = %.3f (%.2f ms / %.2f ms)\n", name.substr(0, slash).c_str(),
                  side.c_str(), reference.c_str(), ours / it->second, ours * 1e3,
                  it->second * 1e3);
    }
  }
  return 0;
}

}  // namespace bench
