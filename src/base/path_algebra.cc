/*
 * Splits and joins slash-separated paths as plain text, without asking the file system. Splitting
 * and joining start from a copy without trailing separators; extension and stem then work on
 * base_name, so dots in directory names do not count. There is no shared state, and only the
 * internal stripping function changes its argument.
 */
#include "base/path_algebra.h"

namespace base::detail {
namespace {

bool is_dot_or_dot_dot(const std::string& text) {
  return text == "." || text == "..";
}

}  // namespace

bool is_path_separator(char c) { return c == '/'; }

void strip_trailing_separators_internal(std::string& text) {
  // A leading "//" may carry its own meaning, so exactly two separators are
  // kept; a longer run of separators is still reduced to one.
  size_t last_stripped = std::string::npos;
  for (size_t length = text.size();
       length > 1 && is_path_separator(text[length - 1]); --length) {
    // last_stripped tells a text that began as "//" from one cut down to it: "///" loses its third
    // character, sets 3, and then loses the second as well.
    if (length != 2 || last_stripped == 3 || !is_path_separator(text[0])) {
      text.resize(length - 1);
      last_stripped = length;
    }
  }
}

std::string strip_trailing_separators(const std::string& text) {
  std::string stripped = text;
  strip_trailing_separators_internal(stripped);
  return stripped;
}

bool is_absolute_path(const std::string& text) {
  return !text.empty() && is_path_separator(text[0]);
}

// A plain substring search that ignores component borders: "/foobar" contains "oba".
bool path_contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string directory_name(const std::string& text) {
  std::string result = strip_trailing_separators(text);
  const size_t last_separator = result.find_last_of('/');
  if (last_separator == std::string::npos) {
    result.clear();
  } else if (last_separator == 0) {
    result.resize(1);
  } else if (last_separator == 1 && is_path_separator(result[0])) {
    // Keeps both leading separators of "//a"; "a/b" also has its separator at 1 but falls through
    // to the last case and gives "a".
    result.resize(2);
  } else {
    result.resize(last_separator);
  }
  // The cut can expose another separator: "a//b" is cut to "a/", then stripped to "a".
  strip_trailing_separators_internal(result);
  if (result.empty()) return ".";
  return result;
}

std::string base_name(const std::string& text) {
  std::string result = strip_trailing_separators(text);
  const size_t last_separator = result.find_last_of('/');
  // False for "/" and "//", where nothing follows the last separator, so they are not erased to an
  // empty name.
  if (last_separator != std::string::npos &&
      last_separator + 1 < result.size()) {
    result.erase(0, last_separator + 1);
  }
  return result;
}

std::string extension(const std::string& text) {
  const std::string base = base_name(text);
  if (base.empty() || is_dot_or_dot_dot(base)) return std::string();
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos) return std::string();
  return base.substr(dot);
}

std::string stem(const std::string& text) {
  std::string base = base_name(text);
  if (base.empty() || is_dot_or_dot_dot(base)) return base;
  const size_t dot = base.rfind('.');
  // A leading dot counts too, so ".bashrc" has an empty stem.
  if (dot != std::string::npos) base.resize(dot);
  return base;
}

std::string remove_final_extension(const std::string& text) {
  // Without this test "a.b/c" would be cut at the directory's dot and become "a".
  if (extension(text).empty()) return text;
  if (text.empty() || is_dot_or_dot_dot(text)) return text;
  // Trailing separators hold no dot, so the last dot of the whole text is
  // the one that starts the extension.
  return text.substr(0, text.rfind('.'));
}

std::string append_path(const std::string& text, const std::string& part) {
  // Stripping happens even when part is empty, so "a/" and "" give "a"; a root keeps its
  // separator, so "/" and "b" give "/b".
  std::string result = strip_trailing_separators(text);
  if (!part.empty() && !result.empty() && !is_path_separator(result.back()))
    result += '/';
  result += part;
  return result;
}

}  // namespace base::detail
