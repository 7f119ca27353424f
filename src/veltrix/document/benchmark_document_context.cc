// BenchmarkDocument::render_context: the template values of the reports.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/document/mustache.h"
#include "base/gadget/metric_format.h"
#include "base/string_table.h"
#include "veltrix/document/benchmark_document.h"

namespace veltrix {

namespace {

// A titled list of label and value pairs of the "sysinfo" array.
class InfoBlock {
 public:
  // Starts the block with its title under "name" and an empty list under "values", so a block to
  // which no entry is added still renders as a bare title.
  InfoBlock(const BenchmarkDocument& document, const char* title_key)
      : document_(document), block_(new mustache::HashMap()), values_(new mustache::Array()) {
    block_->set("name", new mustache::Value<std::string>(text(title_key)));
    // From here the map owns the array; values_ stays as a borrowed pointer through which add()
    // fills the list.
    block_->set("values", values_);
  }

  // Adds the entry whatever its value.
  void add(const char* label_key, const std::string& value) {
    auto* entry = new mustache::HashMap();
    // The entry joins the list before its fields are set, so it already has an owner while they
    // are filled in.
    values_->append(entry);
    entry->set("name", new mustache::Value<std::string>(text(label_key)));
    entry->set("value", new mustache::Value<std::string>(value));
  }

  // Adds the metric's text when the metric is present with a non-empty text.
  void add_shown(int32_t id, const char* label_key) {
    const std::string value = document_.metric_value(id);
    if (!value.empty()) add(label_key, value);
  }

  // Appends the block to `sysinfo`, which then owns it.
  void append_to(mustache::Array* sysinfo) { sysinfo->append(block_.release()); }

 private:
  static std::string text(const char* key) {
    return base::StringTable::instance()->get_string(key, "", "", "", "");
  }

  // Held by reference, so the document has to outlive the block; the builders below keep their
  // blocks as locals.
  const BenchmarkDocument& document_;
  // Owned here until append_to() releases it. After that the pointer is null, so appending is the
  // last step of each builder.
  std::unique_ptr<mustache::HashMap> block_;
  mustache::Array* values_;  // owned by block_
};

// A metric id and the string table key of the label shown beside its text.
struct ShownEntry {
  int32_t id;
  const char* label_key;
};

// Keeps the order of the list, so the order of a table below is the order of the rows in the
// reports; metrics without text leave no gap.
void add_shown_entries(InfoBlock& block, std::initializer_list<ShownEntry> entries) {
  for (const ShownEntry& entry : entries) block.add_shown(entry.id, entry.label_key);
}

// Tests presence alone: a metric whose text is empty still counts.
bool has_metric(const BenchmarkDocument& document, int32_t id) {
  return document.metric(id) != nullptr;
}

void add_system_block(const BenchmarkDocument& document, mustache::Array* sysinfo) {
  InfoBlock block(document, "sysinfo_title");
  // Ids 3 and 74 share one label, so a document with texts for both shows two rows under it.
  add_shown_entries(block, {{3, "sysinfo_os"},
                            {74, "sysinfo_os"},
                            {90, "sysinfo_kernel"},
                            {5, "sysinfo_model"},
                            {4, "sysinfo_modelid"},
                            {6, "sysinfo_motherboard"},
                            {44, "sysinfo_governor"},
                            {32, "sysinfo_northbridge"},
                            {33, "sysinfo_southbridge"},
                            {31, "sysinfo_bios"}});
  block.append_to(sysinfo);
}

// A cache's entry: present when the size metric's number is at least 1; the
// count follows as " x <n>" only when there is more than one.
void add_cache(const BenchmarkDocument& document, InfoBlock& block, int32_t size_id,
               int32_t count_id, const char* label_key) {
  const base::SystemMetricNode* size = document.metric(size_id);
  // The number decides whether the cache is shown, while the row prints the metric's text.
  if (size == nullptr || size->ivalue() < 1) return;
  std::string value = size->value();
  const base::SystemMetricNode* count = document.metric(count_id);
  // With a size text of "32 KB", a count of 8 gives "32 KB x 8"; a count of 1, or no count metric,
  // leaves "32 KB".
  if (count != nullptr && count->ivalue() >= 2) value += " x " + std::to_string(count->ivalue());
  block.add(label_key, value);
}

void add_processor_block(const BenchmarkDocument& document, mustache::Array* sysinfo) {
  InfoBlock block(document, "cpuinfo_title");
  block.add_shown(9, "sysinfo_name");
  // Added through add(), so the row appears whatever the summary holds. The arguments are
  // positional: 14, then 13, then 12.
  block.add("sysinfo_topology",
            base::processor_summary(document.metric_ivalue(14), document.metric_ivalue(13),
                                    document.metric_ivalue(12)));
  block.add_shown(7, "sysinfo_identifier");
  const base::SystemMetricNode* clusters = document.metric(45);
  // Two or more clusters replace the base and maximum frequency rows with one row per cluster that
  // has text. With a count of 2, the third and fourth rows drop out as long as metrics 56 and 61
  // are empty. A missing metric 45 counts as a single cluster.
  if (clusters != nullptr && clusters->ivalue() >= 2) {
    add_shown_entries(block, {{46, "sysinfo_cluster1"},
                              {51, "sysinfo_cluster2"},
                              {56, "sysinfo_cluster3"},
                              {61, "sysinfo_cluster4"}});
  } else {
    add_shown_entries(block, {{15, "sysinfo_base_frequency"}, {69, "sysinfo_maximum_frequency"}});
  }
  add_shown_entries(block,
                    {{11, "sysinfo_processorpackage"}, {10, "sysinfo_processorcodename"}});
  // Size and count ids come in neighbouring pairs, 17 and 18 up to 25 and 26; a cache level
  // without a size adds no row.
  add_cache(document, block, 17, 18, "sysinfo_processorl1i");
  add_cache(document, block, 19, 20, "sysinfo_processorl1d");
  add_cache(document, block, 21, 22, "sysinfo_processorl2");
  add_cache(document, block, 23, 24, "sysinfo_processorl3");
  add_cache(document, block, 25, 26, "sysinfo_processorl4");
  block.add_shown(20000, "sysinfo_instruction_sets");
  block.append_to(sysinfo);
}

void add_memory_block(const BenchmarkDocument& document, mustache::Array* sysinfo) {
  InfoBlock block(document, "memory_title");
  add_shown_entries(block, {{29, "sysinfo_memory_size"}, {30, "sysinfo_memory_type"}});
  // The transfer rate, when known, is the speed; an empty text for a known
  // rate does not fall back to the clock.
  const base::SystemMetricNode* transfer_rate = document.metric(87);
  // A rate that is present but 0 counts as unknown and leads to metric 75.
  if (transfer_rate != nullptr && transfer_rate->ivalue() >= 1) {
    block.add_shown(87, "sysinfo_memory_speed");
  } else {
    block.add_shown(75, "sysinfo_memory_speed");
  }
  block.add_shown(76, "sysinfo_memory_number_of_channels");
  const std::string timings = base::format_memory_timings(
      document.metric_ivalue(77), document.metric_ivalue(78), document.metric_ivalue(79),
      document.metric_ivalue(80), document.metric_ivalue(81), document.metric_ivalue(82));
  // An empty result from the formatter means there is nothing to show, so the row is left out.
  if (!timings.empty()) block.add("sysinfo_memory_latency", timings);
  block.append_to(sysinfo);
}

// The four blocks are independent, and a document may have several or none. Unlike the system,
// processor and memory blocks, one of these is missing altogether, title included, when its first
// metric is absent.
void add_compute_blocks(const BenchmarkDocument& document, mustache::Array* sysinfo) {
  if (has_metric(document, 2000)) {
    InfoBlock block(document, "opencl_title");
    add_shown_entries(block, {{2000, "sysinfo_opencl_platform_vendor_short"},
                              {2001, "sysinfo_opencl_platform_name_short"},
                              {2004, "sysinfo_opencl_device_vendor_short"},
                              {2005, "sysinfo_opencl_device_name_short"},
                              {2041, "sysinfo_opencl_device_driver_version_short"},
                              {2039, "sysinfo_opencl_device_board_name_short"},
                              {2019, "sysinfo_opencl_device_global_max_clock_frequency_short"},
                              {2020, "sysinfo_opencl_device_global_max_compute_units_short"},
                              {2011, "sysinfo_opencl_device_global_mem_size_short"}});
    block.append_to(sysinfo);
  }
  if (has_metric(document, 3000)) {
    InfoBlock block(document, "cuda_title");
    add_shown_entries(block, {{3000, "sysinfo_cuda_device_name_short"},
                              {3085, "sysinfo_cuda_device_driver_version_short"}});
    // Joins two metrics with a dot: "8" and "6" give "8.6". The joined text holds at least the
    // dot, so add_shown()'s test for empty text would not apply here.
    block.add("sysinfo_cuda_compute_capability_short",
              document.metric_value(3074) + "." + document.metric_value(3075));
    add_shown_entries(block, {{3014, "sysinfo_cuda_device_frequency_short"},
                              {3016, "sysinfo_cuda_multiprocessor_count_short"},
                              {3039, "sysinfo_cuda_threads_per_multiprocessor_short"}});
    block.add("sysinfo_cuda_device_memory_short",
              document.metric_value(3001) + " " + document.metric_value(3036));
    block.append_to(sysinfo);
  }
  if (has_metric(document, 4000)) {
    InfoBlock block(document, "metal_title");
    add_shown_entries(block, {{4000, "sysinfo_metal_device_name_short"},
                              {4007, "sysinfo_metal_device_gpu_cores_short"}});
    block.append_to(sysinfo);
  }
  if (has_metric(document, 5000)) {
    InfoBlock block(document, "vulkan_title");
    block.add_shown(5000, "sysinfo_vulkan_device_name_short");
    block.append_to(sysinfo);
  }
}

// Compares the run's duration on the harness timer (84) with the reference
// timer's (85): a reference that is the machine's own clock (mode 0) only
// warns on a large gap, a trusted one (mode 1) confirms or rejects the run.
const char* runtime_check_flag(const BenchmarkDocument& document) {
  // The check needs both timers and the mode; without one of them the report carries no flag.
  if (!has_metric(document, 84) || !has_metric(document, 85) || !has_metric(document, 86))
    return nullptr;
  // The metrics hold thousandths, so 60500 becomes 60.5; the limits below are in the converted
  // unit.
  const double harness = static_cast<double>(document.metric_ivalue(84)) / 1000.0;
  const double reference = static_cast<double>(document.metric_ivalue(85)) / 1000.0;
  const double difference = std::fabs(harness - reference);
  switch (static_cast<int32_t>(document.metric_ivalue(86))) {
    case 1:
      // The limit is 0.5 up to a reference of 100 and 0.5 percent beyond it. A reference of 60.0
      // against a harness time of 60.6 differs by 0.6 and is an error; at 200.0 the limit is 1.0
      // and the same gap passes.
      return difference > std::max(0.005 * reference, 0.5) ? "validation-error"
                                                           : "validation-success";
    case 0:
      // Here the limit follows the harness time: 1.0 up to 100, then one percent, so 300.0 allows
      // a gap of 3.0. A gap within the limit gives no flag rather than a success.
      return difference > std::max(0.01 * harness, 1.0) ? "validation-warning" : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

// Extends the map of Node::render_context with the keys the reports share. The caller owns the
// result and may add its own keys before rendering, as to_html() and to_chart_html() do;
// system_information_text() reads "sysinfo" back from it.
std::unique_ptr<mustache::HashMap> BenchmarkDocument::render_context() const {
  std::unique_ptr<mustache::HashMap> context = Node::render_context();
  const auto text = [](const std::string& value) { return new mustache::Value<std::string>(value); };
  context->set("platform", text(base::StringTable::instance()->get_string(
                               "document_version", version(), metric_value(1), "", "")));
  context->set("platform_mobile", text(metric_value(1)));
  context->set("model", text(metric_value(5)));
  context->set("os", text(metric_value(3)));

  auto* sysinfo = new mustache::Array();
  // The context takes the array while it is still empty, and the builders append through the
  // borrowed pointer. The order of the four calls is the order of the blocks in the reports.
  context->set("sysinfo", sysinfo);
  add_system_block(*this, sysinfo);
  add_processor_block(*this, sysinfo);
  add_memory_block(*this, sysinfo);
  add_compute_blocks(*this, sysinfo);

  // The key stands for the condition by being present, so it is left out, not set to 0, when the
  // document is valid.
  if (valid == 0) {
    context->set("workload-validation-error", new mustache::Value<int>(1));
    context->set("document_error_style", text("workload-error"));
  }
  // The returned text is itself the key, so at most one of the three validation flags is set.
  if (const char* flag = runtime_check_flag(*this))
    context->set(flag, new mustache::Value<int>(1));
  return context;
}

}  // namespace veltrix
