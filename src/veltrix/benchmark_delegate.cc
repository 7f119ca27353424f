/*
 * Gives every report of the listener an empty body, so a run can send them all without asking
 * which ones a delegate handles; an override replaces the body and need not call it.
 */
#include "veltrix/benchmark_delegate.h"

namespace veltrix {

void BenchmarkDelegate::progress(float) {}
void BenchmarkDelegate::notice(const std::string&, const std::string&) {}
void BenchmarkDelegate::system_information_ready(BenchmarkDocument*) {}
void BenchmarkDelegate::benchmark_finished(BenchmarkDocument*) {}
void BenchmarkDelegate::task_started(int) {}
void BenchmarkDelegate::task_finished() {}
void BenchmarkDelegate::section_started(int, const std::string&) {}
void BenchmarkDelegate::section_finished(SectionNode*) {}
void BenchmarkDelegate::workload_started(int, const std::string&) {}
void BenchmarkDelegate::workload_finished(WorkloadNode*) {}

}  // namespace veltrix
