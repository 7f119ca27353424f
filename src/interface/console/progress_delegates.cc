/*
 * Turns the callbacks of a benchmark run into output: readable progress lines, the whole document
 * as JSON, or bare rates for each repetition. The console delegate writes to the stream it holds,
 * except for notices, which go to standard error; the other two write straight to standard output.
 */
#include "interface/console/progress_delegates.h"

#include <iomanip>
#include <iostream>
#include <sstream>

#include "base/string_table.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/workload_node.h"

namespace console {

void ConsoleBenchmarkDelegate::notice(const std::string& title, const std::string& body) {
  std::cerr << title << std::endl << std::endl << body << std::endl;
}

void ConsoleBenchmarkDelegate::system_information_ready(veltrix::BenchmarkDocument* document) {
  *out_ << document->system_information_text();
}

void ConsoleBenchmarkDelegate::benchmark_finished(veltrix::BenchmarkDocument* document) {
  if (document == nullptr) return;
  *out_ << std::endl
        << base::StringTable::instance()->get_string("document_title_summary", "", "", "", "")
        << "\n"
        << document->section_scores_text();
}

void ConsoleBenchmarkDelegate::section_started(int, const std::string& name) {
  *out_ << std::endl << name << std::endl;
}

void ConsoleBenchmarkDelegate::workload_finished(veltrix::WorkloadNode* workload) {
  std::ostream& out = *out_;
  // Saved because the fixed notation and alignment set below would otherwise stay on a stream that
  // others share.
  std::ios_base::fmtflags flags = out.flags();
  out.precision(2);
  out.setf(std::ios_base::fixed, std::ios_base::floatfield);
  out << "  " << std::left << std::setw(28) << workload->display_name << std::right;
  if (!statistics_) {
    out << std::setw(7) << workload->score << std::setw(25) << workload->rate_text() << std::endl;
  } else {
    // Built apart so that setw pads the whole text as one field; 0.0015 seconds becomes "(1.50
    // stddev)", 13 characters padded to 15.
    std::ostringstream deviation;
    deviation.precision(out.precision());
    deviation.flags(out.flags());
    deviation << "(" << workload->runtime_stddev() * 1000.0 << " stddev)";
    float mean_ms = static_cast<float>(workload->runtime) * 1000.0f;
    out << std::setw(7) << workload->score << std::setw(8) << mean_ms << " ms" << std::setw(15)
        << deviation.str() << std::setw(25) << workload->rate_text() << std::endl;
  }
  out.flags(flags);
}

void JSONDelegate::benchmark_finished(veltrix::BenchmarkDocument* document) {
  std::cout << document->to_json() << std::endl;
}

void MinistatDelegate::workload_finished(veltrix::WorkloadNode* workload) {
  const std::vector<double>& runtimes = workload->runtimes;
  // The first runtime is left out, so fewer than two print nothing. Work 100 with runtimes 0.5,
  // 0.25 and 0.2 prints 400 and 500.
  if (runtimes.size() < 2) return;
  for (size_t i = 1; i < runtimes.size(); ++i)
    std::cout << static_cast<double>(workload->work) / runtimes[i] << std::endl;
}

}  // namespace console
