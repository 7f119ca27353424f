/*
 * Turns the workloads of a section into its score and validity, and supplies the values its report
 * shows. Workloads are appended first, then compute_score runs, then the section is rendered: a
 * fresh node has valid 0 and would be drawn with the error style. The node holds a reference to
 * each workload and gives them back in its destructor.
 */
#include "veltrix/document/section_node.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/string_table.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload_ids.h"

namespace veltrix {

using base::make_child_element;
using base::make_element;

// Each score is raised to at least 1 so that a failed workload (score 0)
// pulls the mean down without zeroing it.
int32_t geometric_score(const base::NodeList& workloads, int32_t score) {
  // Without this return the exponent below would be 1 divided by 0.
  if (workloads.empty()) return score;
  double product = 1.0;
  // Scores 0, 4 and 16 count as 1, 4 and 16: the product is 64 and the mean 4. Rounding also
  // absorbs the small error of pow, which may land just below 4.
  for (const base::Node* node : workloads)
    product *= std::max(static_cast<const WorkloadNode*>(node)->score, 1);
  const double mean =
      std::round(std::pow(product, 1.0 / static_cast<double>(workloads.size())));
  // The product may overflow to infinity; the mean is at least 1.
  if (mean >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  // The mean lies between 1 and the int32 maximum here; casting a double beyond that range would
  // be undefined.
  return static_cast<int32_t>(mean);
}

SectionNode::~SectionNode() { release_nodes(&workloads_); }

const std::vector<base::ElementDescriptor>& SectionNode::elements() const {
  static const std::vector<base::ElementDescriptor> kElements = {
      make_element("name", &SectionNode::display_name),
      make_element("id", &SectionNode::id),
      make_element("score", &SectionNode::score),
      make_element("valid", &SectionNode::valid),
      make_child_element<WorkloadNode>("workloads", &SectionNode::workloads_),
  };
  return kElements;
}

std::unique_ptr<mustache::HashMap> SectionNode::render_context() const {
  std::unique_ptr<mustache::HashMap> context = Node::render_context();
  context->set("graph_width", new mustache::Value<int>(graph_width));
  if (valid == 0)
    context->set("section_error_style", new mustache::Value<std::string>("workload-error"));
  const base::StringTable* strings = base::StringTable::instance();
  const std::string section = section_name(id);
  context->set("section_title", new mustache::Value<std::string>(strings->get_string(
                                    "document_title_performance", section, "", "", "")));
  context->set("score_title", new mustache::Value<std::string>(strings->get_string(
                                  "document_section_score", section, "", "", "")));
  context->set("description", new mustache::Value<std::string>(section_description(id)));
  return context;
}

std::string SectionNode::name() const { return "section"; }

void SectionNode::compute_score() {
  if (is_cpu_section(id) || is_endurance_section(id) || is_gpu_section(id)) {
    score = geometric_score(workloads_, score);
  } else if (!is_ai_section(id) && !is_genai_section(id)) {
    VELTRIX_CHECK(false && "Unsupported section");
  }
  // Sections 20 and 30 get here too, with their score left alone. Starting from 1 makes a section
  // without workloads valid, and a single invalid workload is enough to turn it to 0.
  valid = 1;
  for (const base::Node* node : workloads_) {
    if (static_cast<const WorkloadNode*>(node)->valid == 0) valid = 0;
  }
}

std::set<int32_t> SectionNode::workload_ids() const {
  // The set orders the ids ascending, so the result does not tell in which order the workloads
  // ran.
  std::set<int32_t> ids;
  for (const base::Node* node : workloads_) ids.insert(static_cast<const WorkloadNode*>(node)->id);
  return ids;
}

void SectionNode::append_workload(WorkloadNode* workload) { append_child(&workloads_, workload); }

}  // namespace veltrix
