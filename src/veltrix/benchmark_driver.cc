/*
 * Carries a benchmark run from its settings to a scored document. Each run operation derives
 * options, creates the document and reduces its request to a list of sections with workload
 * identifiers, which run_plan executes; GPU runs then pass through identify_gpu. A DocumentHold
 * owns the document throughout, so cancellation and exceptions release it and only a completed run
 * hands it over. The driver stands between the section driver and the outer delegate: it shares
 * its cancel flag with the former and converts progress steps for the latter.
 */
#include "veltrix/benchmark_driver.h"

#include <cstdint>
#include <string>

#include "base/document/platform_node.h"
#include "base/document/system_metric_node.h"
#include "base/reference_timer.h"
#include "base/timer.h"
#include "halogen/cl/compute_api.h"
#include "veltrix/check_exception.h"
#include "veltrix/document/cpu_benchmark_document.h"
#include "veltrix/document/gpu_benchmark_document.h"
#include "veltrix/document/options_node.h"
#include "veltrix/document/veltrix_system_information.h"
#include "veltrix/section_driver.h"
#include "veltrix/workload_ids.h"

namespace veltrix {

namespace {

// The format kind of the GPU vendor and device identifier metrics.
constexpr int32_t kIdentifierFormat = 7;

// Holds the creation reference of a run's document until the run hands it
// to the caller, so a cancelled or failed run releases it.
class DocumentHold {
 public:
  explicit DocumentHold(BenchmarkDocument* document) : document_(document) {}
  ~DocumentHold() {
    if (document_ != nullptr) document_->release();
  }
  DocumentHold(const DocumentHold&) = delete;
  DocumentHold& operator=(const DocumentHold&) = delete;

  BenchmarkDocument* get() const { return document_; }
  // Empties the hold, so its destructor releases nothing and get() returns null from here on; a
  // pointer still needed must be fetched earlier, as run_gpu does.
  BenchmarkDocument* hand_over() {
    BenchmarkDocument* document = document_;
    document_ = nullptr;
    return document;
  }

 private:
  BenchmarkDocument* document_;
};

bool is_known_compute_api(int32_t api) {
  return api == kComputeAPICUDA || api == kComputeAPIMetal || api == kComputeAPIOpenCL ||
         api == kComputeAPIVulkan;
}

// A GPU document for the options' device.
GPUBenchmarkDocument* new_gpu_document(const WorkloadOptions& options) {
  auto* document = new GPUBenchmarkDocument();
  document->gpu_api = options.device.api;
  document->gpu_platform_id = options.device.platform;
  document->gpu_device_id = options.device.device;
  return document;
}

// After a completed GPU-section run: the device's names and identifiers
// from the gathered metrics, recorded as metrics 1000 to 1003 under a
// refreshed checksum.
void identify_gpu(GPUBenchmarkDocument* document) {
  // Runs while the document is still as run_plan left it, already checksummed. The names and
  // metrics added below change it, so refresh_checksum() has to stay the last step.
  document->validate();
  // A case that assigns neither value, such as CUDA, records metrics 1001 and 1002 as 0.
  int64_t value_a = 0;
  int64_t value_b = 0;
  switch (document->gpu_api) {
    case kComputeAPICUDA:
      document->gpu_device_name = document->metric_value(3000);
      break;
    case kComputeAPIMetal:
      document->gpu_device_name = document->metric_value(4000);
      value_a = document->metric_ivalue(4012);
      value_b = document->metric_ivalue(4013);
      break;
    case kComputeAPIOpenCL:
      document->gpu_platform_name =
          document->metric_value(2000) + " " + document->metric_value(2001);
      // Metric 2039 is preferred and 2005 is the fallback. The test is for presence, so a 2039
      // with an empty text still wins.
      document->gpu_device_name = document->metric(2039) != nullptr
                                      ? document->metric_value(2039)
                                      : document->metric_value(2005);
      value_a = document->metric_ivalue(2045);
      value_b = document->metric_ivalue(2046);
      break;
    case kComputeAPIVulkan:
      document->gpu_device_name = document->metric_value(5000);
      value_a = document->metric_ivalue(5019);
      value_b = document->metric_ivalue(5020);
      break;
    default:
      break;
  }
  base::NodeList& metrics = document->metrics();
  metrics.push_back(new base::SystemMetricNode(1000, document->gpu_device_name));
  metrics.push_back(new base::SystemMetricNode(1001, value_a, kIdentifierFormat));
  metrics.push_back(new base::SystemMetricNode(1002, value_b, kIdentifierFormat));
  metrics.push_back(
      new base::SystemMetricNode(1003, halogen::compute_api_name(document->gpu_api)));
  document->refresh_checksum();
}

// A metric with an empty text and `value`.
base::SystemMetricNode* integer_metric(int32_t id, int64_t value) {
  auto* metric = new base::SystemMetricNode(id, std::string());
  metric->set_ivalue(value);
  return metric;
}

// The process-wide reference timer; a run without one installed (a host
// that set up nothing) gets the wall-clock timer rather than no timing.
base::ReferenceTimer* run_reference_timer() {
  if (base::reference_timer() == nullptr) {
    // Static because the installed pointer outlives this call. Later runs find the timer already
    // installed and skip this branch.
    static base::ClockReferenceTimer clock_timer;
    base::set_reference_timer(&clock_timer);
  }
  return base::reference_timer();
}

}  // namespace

BenchmarkDriver::BenchmarkDriver(BenchmarkDelegate* outer) : outer_(outer) {
  outer_->add_ref();
}

BenchmarkDriver::~BenchmarkDriver() {
  // Drops a weak reference only, so no driver is destroyed here; run_plan holds the owning pointer
  // while it runs.
  section_driver_.reset();
  outer_->release();
}

BenchmarkDocument* BenchmarkDriver::run_cpu(const BenchmarkSettings& settings) {
  const std::set<int> sections = cpu_section_ids();
  DocumentHold document(new CPUBenchmarkDocument());
  WorkloadOptions options = make_cpu_workload_options(settings);
  // The options point at this driver's own flag, so a cancel() during the run is visible through
  // them, and they must not be used after the driver is gone.
  options.cancelled = &cancelled_;
  if (!run_section_ids(sections, &options, document.get())) return nullptr;
  return document.hand_over();
}

GPUBenchmarkDocument* BenchmarkDriver::run_gpu(const BenchmarkSettings& settings) {
  WorkloadOptions options = make_gpu_workload_options(settings);
  options.cancelled = &cancelled_;
  DocumentHold document(new_gpu_document(options));
  // Without a known API the set stays empty and the run fails its check.
  std::set<int> sections;
  if (is_known_compute_api(options.device.api)) sections = gpu_section_ids();
  if (!run_section_ids(sections, &options, document.get())) return nullptr;
  auto* gpu_document = static_cast<GPUBenchmarkDocument*>(document.get());
  // Done while the hold still owns the document, so an exception from the identification releases
  // it.
  identify_gpu(gpu_document);
  document.hand_over();
  return gpu_document;
}

BenchmarkDocument* BenchmarkDriver::run_sections(const std::set<int>& sections,
                                                 const BenchmarkSettings& settings) {
  return run_chosen(sections, nullptr, settings);
}

BenchmarkDocument* BenchmarkDriver::run_workloads(const std::set<int>& sections,
                                                  const std::set<int>& workloads,
                                                  const BenchmarkSettings& settings) {
  return run_chosen(sections, &workloads, settings);
}

BenchmarkDocument* BenchmarkDriver::run_chosen(const std::set<int>& sections,
                                               const std::set<int>* workloads,
                                               const BenchmarkSettings& settings) {
  BenchmarkDocument* document = nullptr;
  WorkloadOptions options;
  // A copy, because an unknown GPU API empties it below. The empty set then fails the check in
  // run_section_ids or run_workload_ids.
  std::set<int> run_sections = sections;
  bool gpu = false;
  if (!sections.empty()) {
    // All sections of one call are of the kind of the smallest.
    const int first = *sections.begin();
    // A set iterates in ascending order, so for {2, 1} the deciding section is 1.
    if (is_cpu_section(first)) {
      options = make_cpu_workload_options(settings);
      document = new CPUBenchmarkDocument();
    } else if (is_gpu_section(first)) {
      // Returns before a document exists and before any report is sent, so there is nothing to
      // release or to close.
      if (settings.gpu_api == kComputeAPINone) return nullptr;
      // A GPU section runs on a resolved device and records it as run_gpu
      // does, so its document can be reported like any GPU result.
      options = make_gpu_workload_options(settings);
      document = new_gpu_document(options);
      if (!is_known_compute_api(options.device.api)) run_sections.clear();
      gpu = true;
    }
  }
  // Still null for an empty set or a smallest section of neither kind. The macro puts the
  // condition's text into the message, so renaming the variable changes what callers see.
  VELTRIX_CHECK(document != nullptr);
  DocumentHold hold(document);
  options.cancelled = &cancelled_;
  // A null pointer asks for whole sections. A pointer to an empty set is a different request and
  // fails the check in run_workload_ids.
  const bool completed =
      workloads == nullptr ? run_section_ids(run_sections, &options, document)
                           : run_workload_ids(run_sections, *workloads, &options, document);
  if (!completed) return nullptr;
  if (gpu) identify_gpu(static_cast<GPUBenchmarkDocument*>(document));
  return hold.hand_over();
}

bool BenchmarkDriver::run_section_ids(const std::set<int>& section_ids,
                                      const WorkloadOptions* options,
                                      BenchmarkDocument* document) {
  VELTRIX_CHECK(!section_ids.empty());
  std::vector<SectionPlan> plan;
  // The plan follows the set's ascending order, which is also the order in which the sections run.
  for (const int section : section_ids) plan.push_back({section, section_workload_ids(section)});
  return run_plan(plan, options, document);
}

bool BenchmarkDriver::run_workload_ids(const std::set<int>& section_ids,
                                       const std::set<int>& workload_ids,
                                       const WorkloadOptions* options,
                                       BenchmarkDocument* document) {
  VELTRIX_CHECK(!section_ids.empty());
  VELTRIX_CHECK(!workload_ids.empty());
  std::vector<SectionPlan> plan;
  // Every section gets the same set; each runs those it has a factory for.
  for (const int section : section_ids) plan.push_back({section, workload_ids});
  return run_plan(plan, options, document);
}

bool BenchmarkDriver::run_plan(const std::vector<SectionPlan>& plan,
                               const WorkloadOptions* options, BenchmarkDocument* document) {
  // Every planned pair counts, whether it runs or not, plus the start.
  step_total_ = 1;
  // Two sections asked for the same three workloads give 1 + 3 + 3 = 7.
  for (const SectionPlan& entry : plan) step_total_ += static_cast<int32_t>(entry.workloads.size());

  auto* options_node = new OptionsNode();
  options_node->iterations = options->iterations;
  options_node->cpu_workers = options->workers;
  options_node->workload_gap = options->workload_gap;
  document->set_options(options_node);
  document->date = base::current_timestamp();
  // Date and clock are taken before the gathering and the workloads, so they mark the start of the
  // run.
  document->clock = base::process_timer().elapsed();
  document->set_platform(base::make_platform_node());

  step_count_ = 0;
  // Sent straight to the outer delegate; this driver's own progress() would count it as a step.
  outer_->progress(0.0f);
  if (options->collect_system_information) {
    // If the gathering throws, the exception leaves the run and task_finished is not sent.
    outer_->task_started(kTaskSystemInformation);
    VeltrixSystemInformation::gather(document);
    outer_->task_finished();
  }
  // Does not depend on collect_system_information. Both gatherings precede
  // system_information_ready, so the delegate receives the document after they have added to it.
  if (options->device.api == kComputeAPIOpenCL)
    VeltrixSystemInformation::gather_opencl(document, options->platform_handle,
                                            options->device_handle);
  outer_->system_information_ready(document);

  // Both timers start after the gathering, which therefore stays out of metrics 84 and 85.
  base::Timer run_timer;
  run_timer.start();
  base::ReferenceTimer* reference = run_reference_timer();
  reference->start();

  // This local pointer keeps the section driver alive for the loop, since the member filled by
  // create_driver is weak.
  std::shared_ptr<SectionDriver> section_driver = create_driver<SectionDriver>();
  for (const SectionPlan& entry : plan) {
    // A cancel made before the run skips every section, though the machine's description has been
    // gathered by then. One made inside a section still lets that section's node be appended.
    if (cancelled_) break;
    document->sections().push_back(section_driver->run(entry, options));
  }
  run_timer.stop();
  reference->stop();
  // Tested again after the loop, so a cancel during the last section also discards the run: no
  // scoring, no checksum and no benchmark_finished.
  if (cancelled_) return false;

  base::NodeList& metrics = document->metrics();
  // The fraction is cut off, not rounded: an elapsed 12.3456 becomes 12345.6 and is stored as
  // 12345.
  metrics.push_back(
      integer_metric(84, static_cast<int64_t>(static_cast<uint64_t>(run_timer.elapsed() * 1000.0))));
  metrics.push_back(
      integer_metric(85, static_cast<int64_t>(static_cast<uint64_t>(reference->elapsed() * 1000.0))));
  metrics.push_back(integer_metric(86, static_cast<int64_t>(reference->code())));

  document->finalize();
  document->update_graph_widths();
  // Follows the metrics, finalize() and the graph widths, so that the checksum is taken over their
  // results; a new change to the document belongs above it.
  document->update_checksum();
  outer_->benchmark_finished(document);
  // Written after the report and outside the checksum.
  document->runtime = run_timer.elapsed();
  return true;
}

void BenchmarkDriver::progress(float value) {
  // While a plan is set, the caller's value is ignored and only the number of calls matters. With
  // a total of 7 the third call sends 3/7, about 0.43; six planned workloads at one step each end
  // at 6/7, because the extra 1 in the total is never counted as a step.
  if (step_total_ >= 1) {
    ++step_count_;
    outer_->progress(static_cast<float>(step_count_) / static_cast<float>(step_total_));
  } else {
    outer_->progress(value);
  }
}

// Reports from the drivers below arrive here; run_plan sends its own task reports to the outer
// delegate directly.
void BenchmarkDriver::task_started(int task) { outer_->task_started(task); }
void BenchmarkDriver::task_finished() { outer_->task_finished(); }
void BenchmarkDriver::section_started(int section, const std::string& name) {
  outer_->section_started(section, name);
}
void BenchmarkDriver::section_finished(SectionNode* section) { outer_->section_finished(section); }
void BenchmarkDriver::workload_started(int workload, const std::string& name) {
  outer_->workload_started(workload, name);
}
// The borrowed node is passed on without a reference being taken, so it need only live for this
// call.
void BenchmarkDriver::workload_finished(WorkloadNode* workload) {
  outer_->workload_finished(workload);
}

}  // namespace veltrix
