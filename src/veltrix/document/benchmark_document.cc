/*
 * Supplies what the benchmark documents of the different kinds have in common. The constructor
 * stamps the document with the running build's data, the element table ties field names to members
 * for reading and writing, and the driver fills in sections and public fields. A kind's own
 * scoring can call score_sections to score the sections and derive the two flags, then set the
 * totals itself. The remaining methods look up metrics and section scores, compose titles, and
 * build the paths and template names that depend on the kind.
 */
#include "veltrix/document/benchmark_document.h"

#include <fmt/format.h>

#include <ctime>

#include "base/asset_manager.h"
#include "base/build_information.h"
#include "base/string_table.h"
#include "veltrix/workload_ids.h"

#ifndef VELTRIX_RESULT_HOST
#error "VELTRIX_RESULT_HOST must name the result service"
#endif

namespace veltrix {

using base::kElementExcludedFromChecksum;
using base::kElementOptional;
using base::make_child_element;
using base::make_element;

namespace {

constexpr char kProductName[] = "Veltrix";
// Metric 5: the machine's model name.
constexpr int32_t kModelMetric = 5;

}  // namespace

// Type -1 matches no case in description(), so such a document is described as unknown until its
// type is set.
BenchmarkDocument::BenchmarkDocument() : BenchmarkDocument(-1) {}

BenchmarkDocument::BenchmarkDocument(int32_t document_type)
    : Document(document_type, base::build_information().major) {
  const base::BuildInformation& build = base::build_information();
  version_ = std::string(kProductName) + " " + build.version_string;
  build_ = build.build_number;
  branch_ = build.branch;
  commit_ = build.commit;
}

// Releases only the children this class declares. The browser, platform and metrics in the element
// table are inherited members and are not touched here.
BenchmarkDocument::~BenchmarkDocument() {
  release_nodes(&sections_);
  release_node(options_);
  release_node(processor_frequency_);
  release_node(processor_status_);
}

const std::vector<base::ElementDescriptor>& BenchmarkDocument::elements() const {
  return benchmark_elements();
}

// The order of rows is part of the binary format, because a row's position is its tag. A row
// inserted before "score", for instance, would shift the tags of "score", "valid", "sections" and
// "complete_benchmark", and also those of the rows that longer lists append. The static list is
// built on the first call and shared by all documents.
const std::vector<base::ElementDescriptor>& BenchmarkDocument::benchmark_elements() {
  static const std::vector<base::ElementDescriptor> kElements = {
      make_element("date", &BenchmarkDocument::date),
      make_element("document_type", &BenchmarkDocument::document_type_),
      make_element("document_version", &BenchmarkDocument::document_version_),
      make_element("branch", &BenchmarkDocument::branch_),
      make_child_element<base::BrowserNode>("browser", &BenchmarkDocument::browser_,
                                            kElementOptional),
      make_element("build", &BenchmarkDocument::build_),
      make_element("checksum", &BenchmarkDocument::checksum_, kElementExcludedFromChecksum),
      make_element("commit", &BenchmarkDocument::commit_),
      make_child_element<OptionsNode>("options", &BenchmarkDocument::options_, kElementOptional),
      make_child_element<base::PlatformNode>("platform", &BenchmarkDocument::platform_,
                                             kElementOptional),
      make_child_element<ProcessorFrequencyNode>(
          "processor_frequency", &BenchmarkDocument::processor_frequency_, kElementOptional),
      make_element("runtime", &BenchmarkDocument::runtime),
      make_element("system_uuid", &BenchmarkDocument::system_uuid_),
      make_element("clock", &BenchmarkDocument::clock),
      make_element("uuid", &BenchmarkDocument::uuid_),
      make_element("version", &BenchmarkDocument::version_),
      make_child_element<base::SystemMetricNode>("metrics", &BenchmarkDocument::metrics_),
      make_element("multicore_score", &BenchmarkDocument::multicore_score),
      make_child_element<ProcessorStatusNode>(
          "processor_status", &BenchmarkDocument::processor_status_, kElementOptional),
      make_element("score", &BenchmarkDocument::score),
      make_element("valid", &BenchmarkDocument::valid),
      make_child_element<SectionNode>("sections", &BenchmarkDocument::sections_),
      make_element("complete_benchmark", &BenchmarkDocument::complete_benchmark),
  };
  return kElements;
}

std::string BenchmarkDocument::name() const { return "veltrix"; }

std::string BenchmarkDocument::checksum_key() const { return base::build_commit(); }

std::string BenchmarkDocument::result_host() const { return VELTRIX_RESULT_HOST; }

// `valid` starts at 0, so a document that has not been scored yet also gets the invalid suffix.
// The suffix is looked up before the switch, but the default case does not use it.
std::string BenchmarkDocument::description() const {
  const base::StringTable* strings = base::StringTable::instance();
  const std::string suffix =
      valid == 0
          ? strings->get_string("document_description_invalid_benchmark_suffix", "", "", "", "")
          : std::string();
  switch (document_type()) {
    case 0:
      return strings->get_string("document_description_cpu_benchmark", "", "", "", "") + suffix;
    case 1:
      return strings->get_string("document_description_gpu_benchmark", "", "", "", "") + suffix;
    default:
      return strings->get_string("document_description_unknown", "", "", "", "");
  }
}

// Uses the moment of the call in local time, not the stored `date`, so two calls can give
// different titles. If the conversion to local time fails, the time part stays empty.
std::string BenchmarkDocument::dated_title() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char time_text[64] = "";
  if (localtime_r(&now, &local) != nullptr)
    std::strftime(time_text, sizeof time_text, "%Y-%m-%d %H:%M:%S", &local);
  return metric_value(kModelMetric) + " " + description() + " - " + time_text + "vx7";
}

// An empty result can mean a missing metric or one with empty text; a caller that must tell them
// apart has to ask metric() itself.
std::string BenchmarkDocument::metric_value(int32_t id) const {
  const base::SystemMetricNode* node = metric(id);
  return node != nullptr ? node->value() : std::string();
}

// As with the text, 0 stands both for a missing metric and for a metric whose number is 0.
int64_t BenchmarkDocument::metric_ivalue(int32_t id) const {
  const base::SystemMetricNode* node = metric(id);
  return node != nullptr ? node->ivalue() : 0;
}

// This setter and the two after it go through replace_child, so the reference counts stay
// balanced; assigning the member directly would leak the old node.
void BenchmarkDocument::set_options(OptionsNode* options) { replace_child(&options_, options); }

void BenchmarkDocument::set_processor_frequency(ProcessorFrequencyNode* processor_frequency) {
  replace_child(&processor_frequency_, processor_frequency);
}

void BenchmarkDocument::set_processor_status(ProcessorStatusNode* processor_status) {
  replace_child(&processor_status_, processor_status);
}

int32_t BenchmarkDocument::section_score(int32_t section) const {
  for (const base::Node* node : sections_) {
    // The cast is unchecked and relies on the list holding nothing but SectionNode objects. When
    // an id occurs twice, the first section in run order answers.
    const auto* section_node = static_cast<const SectionNode*>(node);
    if (section_node->id == section) return section_node->score;
  }
  return 0;
}

// Both flags start at 1 and can only be lowered, so one bad section is enough and a later good one
// does not restore them. They are independent: an invalid section with the expected workloads
// gives valid 0 and complete_benchmark 1. Without sections both stay 1. The document's own score
// and multicore_score are not changed here.
void BenchmarkDocument::score_sections() {
  valid = 1;
  complete_benchmark = 1;
  for (base::Node* node : sections_) {
    auto* section = static_cast<SectionNode*>(node);
    // An exception from this call leaves the loop, so later sections are not scored and the flags
    // reflect only the sections before it.
    section->compute_score();
    if (section->valid == 0) valid = 0;
    if (section->workload_ids() != section_workload_ids(section->id)) complete_benchmark = 0;
  }
}

// Kinds 1 and 2 are their own column numbers; anything else, such as 0 or 3, gives 0, meaning no
// column.
int32_t BenchmarkDocument::cpu_score_kind(int32_t chart_kind) {
  return chart_kind == 1 || chart_kind == 2 ? chart_kind : 0;
}

// The version comes from the running build, not from document_version_, so a document read from an
// older result still gets the current path.
std::string BenchmarkDocument::kind_path(const char* kind) {
  return fmt::format("/v{}/{}/", base::build_information().major, kind);
}

// The suffix is inserted as it stands, so it has to bring its own separator. Kind "cpu" with an
// empty suffix gives "html/cpu-benchmark.html.mustache".
std::shared_ptr<base::Asset> BenchmarkDocument::kind_template(const char* kind,
                                                              const char* suffix) {
  return base::AssetManager::instance()->find(
      base::AssetPath(fmt::format("html/{}-benchmark{}.html.mustache", kind, suffix)));
}

}  // namespace veltrix
