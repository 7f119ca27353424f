// BenchmarkDocument's plain-text renderings: the system information, the
// section-score lines and the text report.
#include <algorithm>
#include <iomanip>
#include <sstream>
#include <string>

#include "base/document/mustache.h"
#include "base/string_table.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/workload_ids.h"

namespace veltrix {

namespace {

// These are minimum widths: a longer name is written in full and pushes the rest of its line to
// the right.
constexpr int kEntryNameWidth = 30;
constexpr int kSectionTitleWidth = 28;
constexpr int kSectionScoreWidth = 6;

// The value under `key` of a "sysinfo" map, or null.
const mustache::Object* member(const mustache::Object* map, const char* key) {
  // Accepting null and other object types lets lookups be chained without a test at each step; a
  // miss ends up as null.
  if (map == nullptr || map->type() != mustache::kObjectHashMap) return nullptr;
  return static_cast<const mustache::HashMap*>(map)->get(key);
}

void write_value(std::ostream& out, const mustache::Object* value) {
  if (value != nullptr) value->render(out);
}

// The type is tested before the cast, so a value of another kind under the key reads as no array.
const mustache::Array* array_member(const mustache::Object* map, const char* key) {
  const mustache::Object* value = member(map, key);
  return value != nullptr && value->type() == mustache::kObjectArray
             ? static_cast<const mustache::Array*>(value)
             : nullptr;
}

std::string message(const char* key, const std::string& arg1 = "") {
  return base::StringTable::instance()->get_string(key, arg1, "", "", "");
}

}  // namespace

// Reads back the "sysinfo" blocks that render_context() builds, so the text shows the same entries
// in the same order as the HTML reports.
std::string BenchmarkDocument::system_information_text() const {
  const std::unique_ptr<mustache::HashMap> context = render_context();
  std::ostringstream out;
  out << std::left;
  const mustache::Array* sysinfo = array_member(context.get(), "sysinfo");
  // A missing array ends the loop at once and gives an empty text.
  for (size_t i = 0; sysinfo != nullptr && i < sysinfo->size(); ++i) {
    const mustache::Object* block = sysinfo->at(i);
    write_value(out, member(block, "name"));
    out << "\n";
    const mustache::Array* values = array_member(block, "values");
    for (size_t j = 0; values != nullptr && j < values->size(); ++j) {
      // A stream width applies to just the next insertion, so it pads the name and leaves the
      // value as it is.
      out << "  " << std::setw(kEntryNameWidth);
      write_value(out, member(values->at(j), "name"));
      write_value(out, member(values->at(j), "value"));
      out << "\n";
    }
    out << "\n";
  }
  return out.str();
}

std::string BenchmarkDocument::section_scores_text() const {
  std::ostringstream out;
  for (const base::Node* node : sections_) {
    const auto* section = static_cast<const SectionNode*>(node);
    out << std::left << "  " << std::setw(kSectionTitleWidth)
        << message("document_section_score", section_name(section->id));
    // Titles are padded on the right and scores on the left, so that the digits line up: 1234 is
    // written with two spaces before it.
    out << std::right << std::setw(kSectionScoreWidth) << section->score;
    out.unsetf(std::ios::adjustfield);
    out << "\n";
  }
  return out.str();
}

// Puts the section scores either before the system information or after the last section, with the
// workload lines scaled to the best score in the document.
std::string BenchmarkDocument::to_text(bool html, bool summary_first) const {
  // Starting from 1 keeps the scale positive when there are no workloads or all of them scored 0.
  int32_t top = 1;
  for (const base::Node* node : sections_) {
    for (const base::Node* workload : static_cast<const SectionNode*>(node)->workloads())
      top = std::max(top, static_cast<const WorkloadNode*>(workload)->score);
  }
  const float scale = static_cast<float>(top);

  std::ostringstream body;
  // The leading summary ends with a blank line to set it off from what follows; the closing one
  // needs none.
  if (summary_first)
    body << message("document_title_summary") << "\n" << section_scores_text() << "\n";
  body << system_information_text() << "\n";
  for (const base::Node* node : sections_) {
    const auto* section = static_cast<const SectionNode*>(node);
    body << message("document_title_performance", section->display_name) << "\n";
    for (const base::Node* workload : section->workloads())
      body << static_cast<const WorkloadNode*>(workload)->console_text(scale);
    body << "\n";
  }
  if (!summary_first)
    body << message("document_title_summary") << "\n" << section_scores_text();

  // Plain text is returned unescaped; escaping applies just to the page built below.
  if (!html) return body.str();
  // Names and machine texts may come from a loaded document: escaped, they
  // cannot add markup or script to the page.
  return "<html>\n<head>\n</head>\n<body>\n<code><pre>\n" + mustache::html_escape(body.str()) +
         "</pre></code>\n</body>\n</html>\n";
}

}  // namespace veltrix
