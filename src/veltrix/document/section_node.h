// The result of one section of a run and the section score.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/document/node.h"
#include "veltrix/document/workload_node.h"

namespace veltrix {

// Node "section". Elements in order: name, id, score, valid, workloads;
// none optional, all in the checksum. The section driver writes the public
// fields directly and appends one workload node per finished workload.
class SectionNode : public base::Node {
 public:
  // Empty name, id, score, graph width and valid 0, no workloads.
  SectionNode() = default;
  // Releases the workloads.
  ~SectionNode() override;

  const std::vector<base::ElementDescriptor>& elements() const override;
  // The base values plus "graph_width", "section_error_style" =
  // "workload-error" for an invalid section only, "section_title" and
  // "score_title" (the texts of "document_title_performance" and
  // "document_section_score" with the section's name as $1) and
  // "description" (section_description of id).
  std::unique_ptr<mustache::HashMap> render_context() const override;
  std::string name() const override;

  // Computes score and valid from the workloads:
  // - sections 1, 2, 3 and 10: score becomes the geometric mean of the
  //   workload scores, each taken as at least 1, rounded half away from
  //   zero and saturated to int32; without workloads score is unchanged;
  // - sections 20 and 30: score is unchanged;
  // - any other id throws veltrix::CheckException and changes nothing.
  // Then valid becomes 1, or 0 when any workload has valid 0.
  void compute_score();

  // The ids of the workloads, each once.
  std::set<int32_t> workload_ids() const;

  // Appends `workload`, taking over the caller's reference.
  void append_workload(WorkloadNode* workload);
  const base::NodeList& workloads() const { return workloads_; }  // WorkloadNode
  // The workload at `index` (below workloads().size()).
  WorkloadNode* workload(size_t index) const {
    return static_cast<WorkloadNode*>(workloads_[index]);
  }

  std::string display_name;  // element "name": section_name of the id
  int32_t id = 0;
  int32_t score = 0;
  int32_t graph_width = 0;  // report bar width; not an element
  int32_t valid = 0;

 private:
  base::NodeList workloads_;
};

// The geometric mean of the scores of `workloads` (WorkloadNode), each
// taken as at least 1, rounded half away from zero and saturated to int32;
// `score` when the list is empty. Sections and endurance iterations share it.
int32_t geometric_score(const base::NodeList& workloads, int32_t score);

}  // namespace veltrix
