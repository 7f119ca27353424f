// Labels of the system metrics: each metric that can be shown to a user has
// a message key of the string table ("sysinfo_...").
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace base {

// The label of the metric in the loaded language: the string table's text
// of the metric's key, or the key itself when the table lacks it. "" for an
// identifier without a key, without asking the string table. Nothing is
// cached, so a change of language shows in the next call.
std::string metric_display_name(int32_t id);

// The metric's key; "" for an identifier without one.
std::string metric_display_key(int32_t id);

// Every (identifier, key) pair, 296 of them, by ascending identifier.
const std::vector<std::pair<int32_t, std::string>>& metric_display_keys();

}  // namespace base
