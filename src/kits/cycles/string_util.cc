/*
 * Compares text without regard to case and splits it at separator characters.
 */
#include "kits/cycles/string_util.h"

#include <cctype>

namespace ccl {

bool string_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // toupper() is undefined for negative values, so a char above 127 must become unsigned first.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void string_split(std::vector<std::string>& tokens, std::string_view text, std::string_view separators,
                  bool skip_empty) {
  tokens.clear();
  size_t start = 0;
  while (true) {
    const size_t end = text.find_first_of(separators, start);
    // Splitting "a,,b" at commas gives "a" and "b", or "a", "" and "b" when empty tokens are kept.
    const std::string_view token = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!token.empty() || !skip_empty) tokens.emplace_back(token);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace ccl
