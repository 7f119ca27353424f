/*
 * Derives package, core and thread totals from the text of /proc/cpuinfo. The text is cut into one
 * block per blank-line-separated section, and four POSIX patterns are searched in each block.
 * Blocks naming a physical package feed a map keyed by package id; core ids are collected
 * separately and count only when no package was found.
 */
#include "base/gadget/topology/cpuinfo_topology.h"

#include <regex.h>

#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/string_util.h"

namespace base {
namespace {

// The lines of `text` gathered into blocks; an empty line ends a block.
std::vector<std::string> cpuinfo_blocks(const std::string& text) {
  std::vector<std::string> blocks;
  std::string block;
  for (const std::string& line : split(text, '\n')) {
    if (line.empty()) {
      blocks.push_back(std::move(block));
      // A moved-from string has an unspecified value, so it is cleared before the next block is
      // gathered.
      block.clear();
    } else {
      block += line;
      block += '\n';
    }
  }
  // Keeps the last block when the text does not end with a blank line.
  if (!block.empty()) blocks.push_back(std::move(block));
  return blocks;
}

// Searches `block` for `pattern`; on a match stores the decimal value of the
// captured digits (0 when the group is empty).
bool find_value(const regex_t& pattern, const std::string& block, unsigned long& value) {
  regmatch_t match[2];
  if (regexec(&pattern, block.c_str(), 2, match, 0) != 0) return false;
  value = 0;
  // The digit group may match nothing, as in "core id : x"; that still counts as found, with value
  // 0.
  if (match[1].rm_so >= 0 && match[1].rm_eo > match[1].rm_so)
    value = std::strtoul(block.substr(match[1].rm_so, match[1].rm_eo - match[1].rm_so).c_str(),
                         nullptr, 10);
  return true;
}

}  // namespace

bool read_cpuinfo_topology(const std::string& text, uint32_t& processors, uint32_t& cores,
                           uint32_t& threads) {
  const std::vector<std::string> blocks = cpuinfo_blocks(text);

  static const char* const kPatterns[] = {
      "physical id[[:space:]]*: \\([[:digit:]]*\\)",
      "core id[[:space:]]*: \\([[:digit:]]*\\)",
      "cpu cores[[:space:]]*: \\([[:digit:]]*\\)",
      "siblings[[:space:]]*: \\([[:digit:]]*\\)",
  };
  regex_t patterns[4];
  int compiled = 0;
  for (; compiled < 4; ++compiled) {
    if (regcomp(&patterns[compiled], kPatterns[compiled], REG_ICASE) != 0) break;
  }
  if (compiled < 4) {
    // Only the patterns before the failing one were compiled, so only those may be freed.
    for (int i = 0; i < compiled; ++i) regfree(&patterns[i]);
    return false;
  }
  const regex_t& physical_id = patterns[0];
  const regex_t& core_id = patterns[1];
  const regex_t& cpu_cores = patterns[2];
  const regex_t& siblings = patterns[3];

  std::map<unsigned long, std::pair<unsigned long, unsigned long>> packages;
  std::set<unsigned long> package_ids, core_ids;
  for (const std::string& block : blocks) {
    unsigned long value = 0;
    if (find_value(physical_id, block, value)) {
      package_ids.insert(value);
      unsigned long package_cores = 1, package_siblings = 1;
      unsigned long found = 0;
      if (find_value(cpu_cores, block, found)) package_cores = found;
      if (find_value(siblings, block, found)) package_siblings = found;
      // Assigns instead of adding, because every logical processor repeats its package's totals:
      // eight blocks of package 0 with 4 cores and 8 siblings give 4 and 8, not 32 and 64.
      packages[value] = {package_cores, package_siblings};
    }
    if (find_value(core_id, block, value)) core_ids.insert(value);
  }

  if (!packages.empty()) {
    processors = static_cast<uint32_t>(packages.size());
    uint32_t core_sum = 0, thread_sum = 0;
    for (const auto& [id, counts] : packages) {
      core_sum += static_cast<uint32_t>(counts.first);
      thread_sum += static_cast<uint32_t>(counts.second);
    }
    cores = core_sum;
    threads = thread_sum;
  } else {
    processors = 1;
    // Core ids 0, 1, 0, 1 give 2 cores and 2 threads, since the set drops repeats.
    cores = threads = core_ids.empty() ? 1 : static_cast<uint32_t>(core_ids.size());
  }
  // Both branches above fall through to here, so the compiled patterns are released on each
  // successful call.
  for (regex_t& pattern : patterns) regfree(&pattern);
  return true;
}

}  // namespace base
