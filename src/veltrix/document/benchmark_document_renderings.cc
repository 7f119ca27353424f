// BenchmarkDocument's CSV, HTML report, e-mail report and comparison chart,
// with the graph widths and database lookups they rest on.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/document/mustache.h"
#include "base/string_table.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/model_benchmark.h"

namespace veltrix {

namespace {

// Metric ids the lookups read.
constexpr int32_t kModelIdMetric = 4;
constexpr int32_t kModelMetric = 5;
constexpr int32_t kMotherboardMetric = 6;
// Identifies the processor in device_model(): next to the model id on macOS, and alone for type 0
// documents on other systems.
constexpr int32_t kProcessorBrandMetric = 8;

// score * 100 / divisor, truncated. Scores come from loaded documents too,
// so the product is taken in 64 bits and the result held to the int32 range.
int32_t bar_width(int64_t score, int64_t divisor) {
  // A score of 1500 against 2000 gives 75, and 1999 gives 99. The divisor must not be 0; callers
  // pass at least 1.
  const int64_t width = score * 100 / divisor;
  return static_cast<int32_t>(std::clamp<int64_t>(width, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Empty when the document has no platform node, which device_model() and benchmark_platform() take
// as an unknown system.
std::string os_name(const BenchmarkDocument& document) {
  const base::PlatformNode* platform = document.platform();
  return platform != nullptr ? platform->os : std::string();
}

// A kind without a score reads as 0, which the callers treat as no result.
int32_t score_of(const ModelBenchmark& record, int32_t kind) {
  const auto it = record.scores.find(kind);
  return it != record.scores.end() ? it->second : 0;
}

// Renders `asset` with `context`; document texts are escaped for HTML.
std::string render_html(const base::Asset& asset, const mustache::HashMap& context) {
  return mustache::render(asset.string(), &context, mustache::Escaping::kHtml);
}

// One CSV field as RFC 4180 has it: quoted, with quotes doubled, when it
// holds a comma, a quote or a line break.
std::string csv_quoted(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    // The field a"b,c comes out as "a""b,c".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A text field: names from a loaded document may start like a spreadsheet
// formula, which a leading "'" keeps from being evaluated.
std::string csv_text(const std::string& field) {
  // The apostrophe goes in before quoting so that it lands inside the quotes: =1,2 becomes
  // "'=1,2". Numbers go through csv_number instead, so a minus sign there stays as it is.
  if (!field.empty() && std::string_view("=+-@").find(field.front()) != std::string::npos)
    return csv_quoted("'" + field);
  return csv_quoted(field);
}

// Uses the stream's default format, which gives floating-point values six significant digits:
// 0.123456789 is written as 0.123457.
template <class T>
std::string csv_number(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Joins the fields as they are, so text must already have passed through csv_text. An empty field
// still gets its comma, which keeps later columns in place.
std::string csv_line(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += fields[i];
  }
  return line + "\n";
}

}  // namespace

// Works in two passes, because the best workload score of the whole document must be known before
// a width can be set. Sections are measured on that same scale: with workloads at 1200 and 2400
// and a section score of 1700, the widths are 50, 100 and 70.
void BenchmarkDocument::update_graph_widths() {
  int64_t top = 0;
  for (const base::Node* node : sections_) {
    const auto* section = static_cast<const SectionNode*>(node);
    for (const base::Node* workload : section->workloads())
      top = std::max<int64_t>(top, static_cast<const WorkloadNode*>(workload)->score);
  }
  // Without workloads, or with scores of 0 or less, top stays 0; the divisor of 1 then avoids a
  // division by zero.
  const int64_t divisor = top > 1 ? top : 1;
  for (base::Node* node : sections_) {
    auto* section = static_cast<SectionNode*>(node);
    section->graph_width = bar_width(section->score, divisor);
    for (size_t i = 0; i < section->workloads().size(); ++i)
      section->workload(i)->graph_width = bar_width(section->workload(i)->score, divisor);
  }
}

std::string BenchmarkDocument::to_html() {
  // Must come before render_context(), so that the context is built from nodes that already carry
  // their new widths. Writing them is why this method is not const.
  update_graph_widths();
  std::unique_ptr<mustache::HashMap> context = render_context();
  context->set("form_factor", new mustache::Value<std::string>("desktop"));
  context->set("border_style", new mustache::Value<std::string>("border"));
  return render_html(*html_template(), *context);
}

// Being const, it leaves the graph widths alone and renders the nodes with whatever widths they
// hold.
std::string BenchmarkDocument::to_email_html() const {
  std::unique_ptr<mustache::HashMap> context = render_context();
  return render_html(*email_template(), *context);
}

std::string BenchmarkDocument::to_chart_html(int32_t chart_kind) {
  update_graph_widths();
  // The chart has one template for every document kind, unlike the two reports, which ask the
  // subclass for theirs.
  const std::shared_ptr<base::Asset> chart =
      base::AssetManager::instance()->find(base::AssetPath("html/chart.html.mustache"));
  std::unique_ptr<mustache::HashMap> context = render_context();
  context->set("border_style", new mustache::Value<std::string>("borderless"));
  static const char* const kTitles[] = {"Compute Comparison", "Single-Core Comparison",
                                        "Multi-Core Comparison"};
  // The bounds check guards the array index. Another kind gets no title, but its score table is
  // still added.
  if (chart_kind >= 0 && chart_kind <= 2)
    context->set("title", new mustache::Value<std::string>(kTitles[chart_kind]));
  add_score_table(chart_kind, context.get());
  return render_html(*chart, *context);
}

// Compares this run with the models of its device family or, when none of them has a score, with
// the top list of its platform. The bars share one scale.
void BenchmarkDocument::add_score_table(int32_t chart_kind, mustache::HashMap* context) const {
  const std::shared_ptr<gadget::Model> model = device_model();
  // Two numbers are in play: chart_kind picks this run's own score, while kind is the key into the
  // scores of the database records.
  const int32_t kind = score_kind(chart_kind);
  std::shared_ptr<ModelBenchmark> own;
  std::vector<std::shared_ptr<ModelBenchmark>> devices;
  if (model != nullptr) {
    context->set("family", new mustache::Value<std::string>(model->family));
    own = ModelBenchmark::find(model);
    for (const std::shared_ptr<gadget::Model>& member : model->find_by_family()) {
      // Family members without a record, or without a score of this kind, are left out.
      std::shared_ptr<ModelBenchmark> record = ModelBenchmark::find(member);
      if (record != nullptr && score_of(*record, kind) >= 1) devices.push_back(std::move(record));
    }
  }
  // Also the path for an unknown device, where model is null and the family loop was skipped.
  if (devices.empty()) devices = ModelBenchmark::top(benchmark_platform(), kind);

  const int32_t own_score = chart_kind == 2 ? multicore_score : score;
  // Taking this run, its model's average and the listed devices together keeps widths at 100 or
  // less. Scores of 1800, 2000 and 2400 in that order give 75, 83 and 100.
  int64_t top = own_score;
  if (own != nullptr) top = std::max<int64_t>(top, score_of(*own, kind));
  for (const auto& record : devices) top = std::max<int64_t>(top, score_of(*record, kind));
  const int64_t divisor = top >= 2 ? top : 1;

  auto this_device = std::make_unique<mustache::HashMap>();
  this_device->set("name", new mustache::Value<std::string>("Your Device"));
  this_device->set("model", new mustache::Value<std::string>(metric_value(kModelMetric)));
  this_device->set("score", new mustache::Value<int>(own_score));
  this_device->set("score_width", new mustache::Value<int>(bar_width(own_score, divisor)));
  const int32_t average = own != nullptr ? score_of(*own, kind) : 0;
  // The three average keys are set together or not at all, so a template can test
  // is_average_available before using the others.
  if (average > 0) {
    this_device->set("is_average_available", new mustache::Value<int>(1));
    this_device->set("average_score", new mustache::Value<int>(average));
    this_device->set("average_score_width", new mustache::Value<int>(bar_width(average, divisor)));
  }
  // Ownership passes to the context here and this_device becomes null, so its keys have to be set
  // above this line.
  context->set("this_device", this_device.release());

  // Highest score first; the order of devices with equal scores is unspecified.
  std::sort(devices.begin(), devices.end(), [kind](const auto& a, const auto& b) {
    return score_of(*a, kind) > score_of(*b, kind);
  });
  auto list = std::make_unique<mustache::Array>();
  for (const auto& record : devices) {
    auto* entry = new mustache::HashMap();
    list->append(entry);
    const int32_t device_score = score_of(*record, kind);
    // Reads through record->model, so a listed record must have its model set.
    entry->set("name", new mustache::Value<std::string>(record->model->name));
    entry->set("description", new mustache::Value<std::string>(record->model->description));
    entry->set("score", new mustache::Value<int>(device_score));
    entry->set("score_width", new mustache::Value<int>(bar_width(device_score, divisor)));
  }
  context->set("devices", list.release());
}

// The system decides before the document type does: on iOS, Android and macOS the device is looked
// up whatever was measured. Elsewhere, type 0 documents are matched by processor brand and other
// types have no model, which sends add_score_table() to the top list.
std::shared_ptr<gadget::Model> BenchmarkDocument::device_model() const {
  const std::string os = os_name(*this);
  if (os.empty()) return nullptr;
  if (os == "iOS") return gadget::iOSModel::find(metric_value(kModelIdMetric));
  if (os == "Android")
    return gadget::AndroidModel::find(metric_value(kModelIdMetric),
                                      metric_value(kMotherboardMetric));
  if (os == "macOS")
    return gadget::MacModel::find(metric_value(kModelIdMetric),
                                  metric_value(kProcessorBrandMetric));
  if (document_type() == 0)
    return gadget::CPUModel::find_by_brand(metric_value(kProcessorBrandMetric));
  return nullptr;
}

// Follows the same branches as device_model(), and the two have to change together. A processor
// run on Linux gives "processor", a run of another type there gives an empty name.
std::string BenchmarkDocument::benchmark_platform() const {
  const std::string os = os_name(*this);
  if (os.empty()) return "";
  if (os == "iOS") return "ios";
  if (os == "Android") return "android";
  if (os == "macOS") return "mac";
  return document_type() == 0 ? "processor" : "";
}

std::string BenchmarkDocument::to_csv() const {
  // The first workload of the first section decides for the whole file, since each line must have
  // the same number of columns.
  bool working_set_column = false;
  if (!sections_.empty()) {
    const auto* first = static_cast<const SectionNode*>(sections_.front());
    working_set_column = !first->workloads().empty() && first->workload(0)->working_set() != nullptr;
  }
  const base::StringTable* strings = base::StringTable::instance();
  std::vector<std::string> header;
  // The order of these keys fixes the columns; the section and workload lines below list their
  // fields in the same order.
  for (const char* key : {"csv_header_workload_name", "csv_header_section_id",
                          "csv_header_workload_id", "csv_header_workers", "document_header_score",
                          "csv_header_runtime", "csv_header_runtime_stddev", "csv_header_work"})
    header.push_back(csv_text(strings->get_string(key, "", "", "", "")));
  if (working_set_column)
    header.push_back(csv_text(strings->get_string("csv_header_working_set", "", "", "", "")));

  std::string csv = csv_line(header);
  for (const base::Node* node : sections_) {
    const auto* section = static_cast<const SectionNode*>(node);
    // A section's own line leaves the workload id, workers, runtime, deviation and work columns
    // blank; its workloads follow directly after it.
    std::vector<std::string> line = {csv_text(section->display_name), csv_number(section->id),
                                     "", "", csv_number(section->score), "", "", ""};
    if (working_set_column) line.emplace_back();
    csv += csv_line(line);
    for (const base::Node* child : section->workloads()) {
      const auto* workload = static_cast<const WorkloadNode*>(child);
      line = {csv_text(workload->display_name), csv_number(section->id),
              csv_number(workload->id),         csv_number(workload->threads),
              csv_number(workload->score),      csv_number(workload->runtime),
              csv_number(workload->runtime_stddev()), csv_number(workload->work)};
      if (working_set_column) {
        const WorkingSetNode* working_set = workload->working_set();
        // A workload without a working set still adds an empty field, so its line is as long as
        // the header.
        line.push_back(working_set != nullptr ? csv_number(working_set->mean) : std::string());
      }
      csv += csv_line(line);
    }
  }
  return csv;
}

}  // namespace veltrix
