/*
 * Compiles rule sources into one YARA rule set at construction and matches memory buffers against
 * it. The constructor starts the engine and compile() fills rules_, which scan() then only reads;
 * the destructor releases the rules and then the engine. The message and scan callbacks run inside
 * the engine, so they leave their findings in a local state struct, and the calling method turns
 * those into an exception once the engine has returned.
 */
#include "veltrix/antivirus/antivirus_scanner.h"

#include <yara.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "base/asset_path.h"
#include "base/logging.h"
#include "veltrix/check_exception.h"

namespace veltrix {
namespace {

// An engine result other than success: logged as the bare code, then thrown
// so that the harness marks the workload invalid instead of the process
// ending inside a parallel loop.
void check_engine(int result) {
  if (result == ERROR_SUCCESS) return;
  LOG(ERROR) << result;
  throw std::runtime_error(fmt::format("Signature engine error {}", result));
}

// Compiler messages of one add: the first error, if any. The callback runs
// inside the engine's C code, so it records instead of throwing.
struct CompileState {
  bool failed = false;
  std::string message;
};

void on_compiler_message(int error_level, const char* file_name, int line_number,
                         const YR_RULE*, const char* message, void* user_data) {
  if (error_level != YARA_ERROR_LEVEL_ERROR) return;
  auto* state = static_cast<CompileState*>(user_data);
  if (state->failed) return;
  state->failed = true;
  state->message = fmt::format("{}({}): {}", file_name ? file_name : "", line_number,
                               message ? message : "");
}

// Rules come from the archive alone: an include would read a host file.
const char* refuse_include(const char*, const char*, const char*, void*) { return nullptr; }

// One scan: the result slot and whether a second rule matched.
struct ScanState {
  const char** match;
  bool second_match = false;
};

int on_scan_event(YR_SCAN_CONTEXT*, int message, void* message_data, void* user_data) {
  // The scan flags also ask for rules that did not match; those messages, like the one that ends a
  // scan, are passed over here.
  if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
  auto* state = static_cast<ScanState*>(user_data);
  // A filled slot means an earlier rule matched. If rules A and B both match, A's identifier stays
  // in the slot, B sets second_match and the scan stops.
  if (*state->match != nullptr) {
    state->second_match = true;
    return CALLBACK_ABORT;
  }
  *state->match = static_cast<const YR_RULE*>(message_data)->identifier;
  return CALLBACK_CONTINUE;
}

struct CompilerDeleter {
  void operator()(YR_COMPILER* compiler) const { yr_compiler_destroy(compiler); }
};

}  // namespace

const std::vector<std::string>& antivirus_rule_files() {
  static const std::vector<std::string> kFiles = [] {
    std::vector<std::string> files;
    for (const char* name :
         {"jpeg", "pdf", "ruby", "tar", "autoit", "enigma_stub", "generic_phishing_pdf", "hidden",
          "ieuser_author_doc", "iso_exec", "lnk_ruleset", "malscript_tricks", "minitor",
          "oauth_phishing_pdf", "olefile_in_cad_fas_lsp", "onenote_buildpath",
          "specialist_repack_doc", "vmprotectstub", "webshell_in_image"})
      files.push_back(fmt::format("/workload/cpu/antivirus/rules/{}.yara", name));
    return files;
  }();
  return kFiles;
}

AntivirusScanner::AntivirusScanner(base::AssetCache* asset_cache)
    : AntivirusScanner(asset_cache, antivirus_rule_files()) {}

AntivirusScanner::AntivirusScanner(base::AssetCache* asset_cache,
                                   const std::vector<std::string>& sources)
    : asset_cache_(asset_cache) {
  check_engine(yr_initialize());
  try {
    compile(sources);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the engine is shut
    // down here. compile() has released its compiler by then.
    yr_finalize();
    throw;
  }
}

void AntivirusScanner::compile(const std::vector<std::string>& sources) {
  YR_COMPILER* raw = nullptr;
  check_engine(yr_compiler_create(&raw));
  std::unique_ptr<YR_COMPILER, CompilerDeleter> compiler(raw);
  CompileState state;
  yr_compiler_set_callback(compiler.get(), on_compiler_message, &state);
  yr_compiler_set_include_callback(compiler.get(), refuse_include, nullptr, nullptr);
  for (const std::string& path : sources) {
    const std::string text = asset_cache_->find(base::AssetPath(path))->string();
    // The null namespace puts all sources into the engine's default one, so two of them may not
    // define the same rule identifier.
    const int errors = yr_compiler_add_string(compiler.get(), text.c_str(), nullptr);
    // Tested before the count, so that a recorded error surfaces as the failed check and not as
    // the runtime error below.
    if (state.failed) {
      LOG(ERROR) << path << ": " << state.message;
      throw CheckException("error_level != YARA_ERROR_LEVEL_ERROR", __FILE__, __LINE__);
    }
    if (errors != 0) {
      LOG(ERROR) << errors;
      throw std::runtime_error(fmt::format("Signature rules have {} errors", errors));
    }
  }
  check_engine(yr_compiler_get_rules(compiler.get(), &rules_));
}

AntivirusScanner::~AntivirusScanner() {
  // The rules go before yr_finalize() ends the engine. Failures are only logged, since an
  // exception leaving a destructor would end the process.
  if (rules_ != nullptr) {
    const int result = yr_rules_destroy(rules_);
    if (result != ERROR_SUCCESS) LOG(ERROR) << result;
  }
  const int result = yr_finalize();
  if (result != ERROR_SUCCESS) LOG(ERROR) << result;
}

void AntivirusScanner::scan(const void* buffer, size_t length, const char** match) const {
  // The slot must hold null: with an old identifier in it, the first match would count as a second
  // one.
  ScanState state{match};
  const int result = yr_rules_scan_mem(
      rules_, static_cast<const uint8_t*>(buffer), length,
      SCAN_FLAGS_REPORT_RULES_MATCHING | SCAN_FLAGS_REPORT_RULES_NOT_MATCHING, on_scan_event,
      &state, kScanTimeoutSeconds);
  // Comes before check_engine so that a scan stopped by the callback is the failed check, whatever
  // code the engine returned.
  if (state.second_match) throw CheckException("*match == nullptr", __FILE__, __LINE__);
  check_engine(result);
}

}  // namespace veltrix
