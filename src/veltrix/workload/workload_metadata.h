// The catalogue's texts: every workload's display name and description, and
// the harness tasks' names and descriptions. (Section names live with the
// section identifiers in veltrix/workload_ids.h.)
#pragma once

#include <map>
#include <string>

namespace veltrix {

// Tasks the harness reports to its delegate.
constexpr int kTaskSystemInformation = 1;
constexpr int kTaskUpload = 2;

struct Metadata {
  std::string name;
  std::string description;
};

// The 67 workload rows: the CPU and GPU workloads, the AI and the GenAI
// identifiers. Names are fixed texts, never translated; a description is
// the string-table text of the name in lower case with blanks as
// underscores and "_description" appended ("html5_browser_description"),
// or "" for Object Detection (301) and every AI and GenAI row. The texts are
// read on the first call, in the language the table holds then.
const std::map<int, Metadata>& workload_metadata();

// The two task rows (1 system information, 2 upload), string-table texts.
const std::map<int, Metadata>& task_metadata();

// The description key a workload name gives: "Structure from Motion" ->
// "structure_from_motion_description".
std::string workload_description_key(const std::string& name);

// The row's name or description; "" for an identifier without a row.
std::string workload_name(int workload);
std::string workload_description(int workload);
std::string task_name(int task);
std::string task_description(int task);

}  // namespace veltrix
