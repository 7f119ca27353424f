// A small boxed text table for the console's device listing.
#pragma once

#include <string>
#include <vector>

namespace console {

// Rows of cells drawn as
//   +-----+-----+
//   | a   | b   |
//   +-----+-----+
// with every column as wide as its widest cell (in bytes) and a rule under
// the heading (the first row) and at the end. With `bold_heading` the
// heading's cells are wrapped in the terminal's bold escape. Rows shorter
// than the heading are padded with empty cells; an empty table is "".
std::string text_table(const std::vector<std::vector<std::string>>& rows, bool bold_heading);

}  // namespace console
