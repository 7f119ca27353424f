/*
 * Draws rows as a boxed table in two passes: the first measures the widest cell of each column,
 * the second pads and joins the cells.
 */
#include "interface/console/text_table.h"

#include <algorithm>

namespace console {

std::string text_table(const std::vector<std::vector<std::string>>& rows, bool bold_heading) {
  if (rows.empty()) return "";
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::vector<size_t> widths(columns, 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());

  std::string rule = "+";
  // Two extra dashes cover the space on either side of a cell.
  for (size_t width : widths) rule += std::string(width + 2, '-') + "+";
  rule += "\n";

  std::string text = rule;
  for (size_t r = 0; r < rows.size(); ++r) {
    text += "|";
    for (size_t c = 0; c < columns; ++c) {
      std::string cell = c < rows[r].size() ? rows[r][c] : "";
      std::string padding(widths[c] - cell.size(), ' ');
      // Padding is computed before this, because the escapes add bytes but no visible width.
      if (r == 0 && bold_heading) cell = "\x1b[1m" + cell + "\x1b[0m";
      text += " " + cell + padding + " |";
    }
    text += "\n";
    if (r == 0) text += rule;
  }
  // With a heading alone, the rule under it already closes the box.
  if (rows.size() > 1) text += rule;
  return text;
}

}  // namespace console
