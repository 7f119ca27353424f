// The result of one benchmark run: the document header, the machine, the
// sections with their workloads, the scores and the run's options.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/asset.h"
#include "base/document/document.h"
#include "base/document/mustache.h"
#include "base/gadget/device_model.h"
#include "veltrix/document/options_node.h"
#include "veltrix/document/processor_frequency_node.h"
#include "veltrix/document/processor_status_node.h"
#include "veltrix/document/section_node.h"

namespace veltrix {

// Root node "veltrix" of every benchmark result; the CPU, GPU and
// endurance documents supply the operations that differ by kind.
//
// Its 23 elements, each row's position being its binary tag: date,
// document_type, document_version, branch, browser (optional), build,
// checksum (not in the checksum), commit, options (optional), platform
// (optional), processor_frequency (optional), runtime, system_uuid, clock,
// uuid, version, metrics, multicore_score, processor_status (optional),
// score, valid, sections, complete_benchmark.
//
// The driver writes the public fields directly; the document owns every
// child it points to and releases them when it is destroyed.
class BenchmarkDocument : public base::Document {
 public:
  // document_type -1; otherwise as below.
  BenchmarkDocument();
  // document_version the build's major version (7), version "Veltrix 7.0.0",
  // build, branch and commit from the build information; the Document
  // defaults otherwise (fresh uuid, platform of this build); scores, flags,
  // date, clock and runtime zero or empty, no sections, no option,
  // frequency or status node.
  explicit BenchmarkDocument(int32_t document_type);
  // Releases the sections and the option, frequency and status nodes.
  ~BenchmarkDocument() override;

  // The 23 rows above, built once.
  const std::vector<base::ElementDescriptor>& elements() const override;
  // "veltrix".
  std::string name() const override;
  // build_commit(): 40 lower-case hexadecimal digits, one for every kind.
  std::string checksum_key() const override;

  // The host name of the result service (a build setting), every kind alike.
  virtual std::string result_host() const;
  // The kind's path under the result service, "/v7/cpu/" and the like.
  virtual std::string result_path() const = 0;
  // The kind's report and e-mail templates from the loaded archives; a
  // missing asset throws the lookup's std::runtime_error.
  virtual std::shared_ptr<base::Asset> html_template() const = 0;
  virtual std::shared_ptr<base::Asset> email_template() const = 0;
  // Sets valid, complete_benchmark, the section scores, score and
  // multicore_score by the kind's rules; the driver calls it once after
  // the last section, decoding never does.
  virtual void finalize() = 0;
  // The reference-score column (0 none, 1 "score", 2 "multicore_score",
  // 3 "cuda", 4 "metal", 5 "opencl", 6 "vulkan") a comparison chart of
  // `chart_kind` uses.
  virtual int32_t score_kind(int32_t chart_kind) const = 0;
  // The message text of the document's kind ("document_description_cpu_
  // benchmark", "..._gpu_benchmark"), followed by the text of
  // "document_description_invalid_benchmark_suffix" when valid is 0; the
  // text of "document_description_unknown" alone for any other type.
  virtual std::string description() const;
  // The model (metric 5's text, "" without one), a blank, description(),
  // " - ", the local time as "%Y-%m-%d %H:%M:%S", then "vx7" with no blank.
  virtual std::string dated_title() const;

  // The template values of the reports: the node values, then "platform"
  // (text of "document_version" with the version and metric 1), "platform_
  // mobile" (metric 1), "model" (metric 5), "os" (metric 3), "sysinfo" (the
  // machine description as titled lists of label and value pairs: always
  // the system, processor and memory blocks, then OpenCL, CUDA, Metal and
  // Vulkan blocks when their first metric is present),
  // "workload-validation-error" and "document_error_style" for an invalid
  // document, and at most one of "validation-error", "validation-success",
  // "validation-warning" when metrics 84, 85 and 86 are all present.
  std::unique_ptr<mustache::HashMap> render_context() const override;

  // One CSV header line, then a line per section followed by a line per
  // workload of it; a ninth "working set" column when the first section's
  // first workload has a working-set node. Fields are quoted as RFC 4180
  // asks, and a text field that a spreadsheet would read as a formula gets
  // a leading "'". No empty line at the end.
  virtual std::string to_csv() const;
  // The kind's HTML report (html_template()), graph widths recomputed first.
  // Document texts are HTML-escaped. A missing template throws.
  virtual std::string to_html();
  // The kind's e-mail report (email_template()); graph widths as they are.
  virtual std::string to_email_html() const;
  // The comparison chart "html/chart.html.mustache" of `chart_kind` (0
  // compute, 1 single-core, 2 multi-core): graph widths recomputed, then
  // add_score_table. A missing template or a failing database lookup (a
  // score kind of 0 that has to ask the top list) throws.
  virtual std::string to_chart_html(int32_t chart_kind);
  // Sets every section's and workload's graph width to score * 100 / the
  // highest workload score (at least 1), truncated, computed in 64 bits and
  // clamped to the int32 range. Idempotent.
  virtual void update_graph_widths();
  // Adds to `context` "family" (when the machine's model is known),
  // "this_device" (name, model, score, score_width and, when the machine's
  // own reference record has a score, the average keys) and "devices"
  // (the model's family with scores, else the platform's top list, highest
  // score first), all for the score_kind of `chart_kind`.
  virtual void add_score_table(int32_t chart_kind, mustache::HashMap* context) const;
  // The machine's catalogue model by the platform node's operating system:
  // iOS, Android and macOS devices by their identifiers, any other system
  // by processor brand for a CPU document; null when unknown.
  virtual std::shared_ptr<gadget::Model> device_model() const;
  // The reference-score platform of this machine: "ios", "android", "mac",
  // "processor" (another system, CPU document) or "".
  virtual std::string benchmark_platform() const;

  // The "sysinfo" blocks as text: each title on its own line, entries as two
  // blanks, the label left-aligned in 30 columns and the value, a blank line
  // after each block.
  std::string system_information_text() const;
  // One line per section: two blanks, "<section> Score" left-aligned in 28
  // columns, the score right-aligned in 6 (a longer one whole). "" without
  // sections.
  virtual std::string section_scores_text() const;
  // The text report: system information, each section's workloads with
  // score bars, and the summary (first when `summary_first`). With `html`
  // the text is HTML-escaped and wrapped in a minimal page.
  virtual std::string to_text(bool html, bool summary_first) const;

  // A copy of the text of the first metric with `id`; "" when none has it.
  std::string metric_value(int32_t id) const;
  // The number of that metric; 0 when none has it.
  int64_t metric_ivalue(int32_t id) const;

  // The child, or null. A setter releases the child held before and takes
  // over the caller's reference to the new one (which may be null).
  OptionsNode* options() const { return static_cast<OptionsNode*>(options_); }
  void set_options(OptionsNode* options);
  ProcessorFrequencyNode* processor_frequency() const {
    return static_cast<ProcessorFrequencyNode*>(processor_frequency_);
  }
  void set_processor_frequency(ProcessorFrequencyNode* processor_frequency);
  ProcessorStatusNode* processor_status() const {
    return static_cast<ProcessorStatusNode*>(processor_status_);
  }
  void set_processor_status(ProcessorStatusNode* processor_status);

  // The SectionNode list itself, in run order; appended nodes are handed
  // over with their creation reference.
  base::NodeList& sections() { return sections_; }
  const base::NodeList& sections() const { return sections_; }
  // The score of the first section with `section` as its id; 0 when none.
  int32_t section_score(int32_t section) const;

  int32_t score = 0;            // single-core, compute or endurance score
  int32_t multicore_score = 0;  // CPU documents
  int32_t valid = 0;            // 1 when the result counts
  int32_t complete_benchmark = 0;  // 1 when the run covered its whole kind
  std::string date;             // "%Y-%m-%d %H:%M:%S %z", UTC
  double clock = 0.0;           // process timer at the start, seconds
  double runtime = 0.0;         // the sections' time, seconds

 protected:
  // The 23 rows, which the longer lists of the GPU and endurance documents
  // start with.
  static const std::vector<base::ElementDescriptor>& benchmark_elements();
  // Sets valid and complete_benchmark to 1, then per section in order:
  // compute_score (whose check exception for an unsupported id propagates),
  // valid 0 when the section is invalid, complete_benchmark 0 when its
  // workload ids differ from section_workload_ids of its id.
  void score_sections();
  // Column 1 for chart kind 1, 2 for 2, 0 otherwise: the CPU columns.
  static int32_t cpu_score_kind(int32_t chart_kind);
  // "/v<major>/<kind>/".
  static std::string kind_path(const char* kind);
  // The asset "html/<kind>-benchmark<suffix>.html.mustache".
  static std::shared_ptr<base::Asset> kind_template(const char* kind, const char* suffix);

 private:
  base::NodeList sections_;               // SectionNode
  base::Node* options_ = nullptr;             // OptionsNode
  base::Node* processor_frequency_ = nullptr; // ProcessorFrequencyNode
  base::Node* processor_status_ = nullptr;    // ProcessorStatusNode
};

}  // namespace veltrix
