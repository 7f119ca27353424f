// Signature scan: memory buffers matched against the program's fixed set of
// rules in the YARA language, compiled once at construction.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/asset_cache.h"

struct YR_RULES;

namespace veltrix {

// The rule sources, asset paths in compile order (19).
const std::vector<std::string>& antivirus_rule_files();

// Compiles the rules from `asset_cache` and scans buffers against them; after
// construction scan() may run on many threads at once (each call with its
// own buffer and result slot). Engine failures throw std::runtime_error
// with the engine's code; a rule source with an error is the failed check
// "error_level != YARA_ERROR_LEVEL_ERROR" (warnings are ignored). Rules may
// not include other files. A missing rule asset throws from the asset lookup.
class AntivirusScanner {
 public:
  explicit AntivirusScanner(base::AssetCache* asset_cache);
  // Compiles `sources` in order instead of the program's rule files (tests).
  AntivirusScanner(base::AssetCache* asset_cache, const std::vector<std::string>& sources);
  ~AntivirusScanner();

  AntivirusScanner(const AntivirusScanner&) = delete;
  AntivirusScanner& operator=(const AntivirusScanner&) = delete;

  // Stores in *match (null on entry) the identifier of the rule that matched
  // buffer[0..length), valid while the scanner lives; leaves it null when
  // none did. A second matching rule is the failed check
  // "*match == nullptr"; a scan longer than kScanTimeoutSeconds throws.
  void scan(const void* buffer, size_t length, const char** match) const;

  static constexpr int kScanTimeoutSeconds = 60;

 private:
  void compile(const std::vector<std::string>& sources);

  base::AssetCache* asset_cache_;
  YR_RULES* rules_ = nullptr;
};

}  // namespace veltrix
