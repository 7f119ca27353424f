// Text helpers of the kit that the scene readers share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ccl {

// True when a and b have the same length and equal characters after
// conversion to upper case (ASCII rules of the C locale).
bool string_iequals(std::string_view a, std::string_view b);

// Cuts `text` at every character of `separators` into `tokens` (replacing
// its contents). With skip_empty, empty tokens (runs of separators, leading
// or trailing ones) are dropped.
void string_split(std::vector<std::string>& tokens, std::string_view text,
                  std::string_view separators = "\t ", bool skip_empty = true);

}  // namespace ccl
