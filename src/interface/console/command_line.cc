#include "interface/console/command_line.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <string>

#include "base/string_table.h"
#include "base/string_util.h"
#include "base/wrap.h"
#include "interface/console/compute_apis.h"
#include "interface/console/program_name.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload_ids.h"

namespace console {

namespace {

// Option codes above every character code; aliases share their option's.
enum OptionCode : int {
  kNonOption = 1,  // a word that is no option ("-" leads the short options)
  kHelp = 256,
  kVersion,
  kVersionJson,
  kLanguage,
  kVerbose,
  kArgv0,
  kJson,
  kMinistat,
  kStatistics,
  kSysinfo,
  kSysinfoJson,
  kSystemUuid,
  kFrequency,
  kWorkloadList,
  kWorkloadListJson,
  kGpuList,
  kGpuListJson,
  kSmc,
  kSysmon,
  kCpu,
  kGpu,
  kGpuApi,
  kGpuApiId,
  kGpuPlatformId,
  kGpuDeviceId,
  kSection,
  kWorkload,
  kSingleCore,
  kMultiCore,
  kIterations,
  kWorkers,
  kWorkloadGap,
  kWorkloadOrder,
  kDataset,
  kTurbo,
  kSkipSysinfo,
  kWorkingSet,
  kValidate,
  kSaveValidation,
  kSaveVisualization,
  kSaveOptimizer,
  kLoadOptimizer,
  kBackend,
  kLoad,
  kSkipValidation,
  kSave,
  kExportChart,
  kExportCsv,
  kExportHtml,
  kExportJson,
  kExportText,
  kExportXml,
  kUpload,
  kNoUpload,
  kBrowser,
  kUsername,
  kPassword,
  kUseHttp,
  kUseHttps,
  kIgnored,      // consumed with its argument, no effect
  kHistoryList,  // ignored, but an unknown type is reported
  kRefused,      // not offered on this platform
};

// -h and -? ask for help, -n and -s choose the upload, -o saves, -q does
// nothing. The leading "-" hands other words back in order instead of
// moving them behind the options, which keeps argv[optind] the word that
// follows the option just read (see take_next_word).
constexpr const char* kShortOptions = "-h?no:qs";

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"version-json", no_argument, nullptr, kVersionJson},
    {"language", required_argument, nullptr, kLanguage},
    {"verbose", no_argument, nullptr, kVerbose},
    {"argv0", required_argument, nullptr, kArgv0},
    {"json", no_argument, nullptr, kJson},
    {"ministat", no_argument, nullptr, kMinistat},
    {"statistics", no_argument, nullptr, kStatistics},
    {"sysinfo", no_argument, nullptr, kSysinfo},
    {"sysinfo-json", no_argument, nullptr, kSysinfoJson},
    {"system-uuid", no_argument, nullptr, kSystemUuid},
    {"frequency", no_argument, nullptr, kFrequency},
    {"workload-list", no_argument, nullptr, kWorkloadList},
    {"workload-list-json", no_argument, nullptr, kWorkloadListJson},
    {"gpu-list", no_argument, nullptr, kGpuList},
    {"compute-list", no_argument, nullptr, kGpuList},
    {"gpu-list-json", no_argument, nullptr, kGpuListJson},
    {"compute-list-json", no_argument, nullptr, kGpuListJson},
    {"smc", no_argument, nullptr, kSmc},
    {"sysmon", no_argument, nullptr, kSysmon},
    {"cpu", no_argument, nullptr, kCpu},
    {"gpu", optional_argument, nullptr, kGpu},
    {"compute", optional_argument, nullptr, kGpu},
    {"compute-benchmark", optional_argument, nullptr, kGpu},
    {"gpu-api", required_argument, nullptr, kGpuApi},
    {"compute-api", required_argument, nullptr, kGpuApi},
    {"gpu-api-id", required_argument, nullptr, kGpuApiId},
    {"compute-api-id", required_argument, nullptr, kGpuApiId},
    {"gpu-platform-id", required_argument, nullptr, kGpuPlatformId},
    {"compute-platform-id", required_argument, nullptr, kGpuPlatformId},
    {"gpu-device-id", required_argument, nullptr, kGpuDeviceId},
    {"compute-device-id", required_argument, nullptr, kGpuDeviceId},
    {"section", required_argument, nullptr, kSection},
    {"workload", required_argument, nullptr, kWorkload},
    {"single-core", no_argument, nullptr, kSingleCore},
    {"multi-core", optional_argument, nullptr, kMultiCore},
    {"iterations", required_argument, nullptr, kIterations},
    {"workers", required_argument, nullptr, kWorkers},
    {"cpu-workers", required_argument, nullptr, kWorkers},
    {"workload-gap", required_argument, nullptr, kWorkloadGap},
    {"workload-order", required_argument, nullptr, kWorkloadOrder},
    {"dataset", required_argument, nullptr, kDataset},
    {"turbo", no_argument, nullptr, kTurbo},
    {"skip-sysinfo", no_argument, nullptr, kSkipSysinfo},
    {"working-set", no_argument, nullptr, kWorkingSet},
    {"validate", no_argument, nullptr, kValidate},
    {"save-validation", no_argument, nullptr, kSaveValidation},
    {"save-visualization", no_argument, nullptr, kSaveVisualization},
    {"save-optimizer", required_argument, nullptr, kSaveOptimizer},
    {"load-optimizer", required_argument, nullptr, kLoadOptimizer},
    {"backend", no_argument, nullptr, kBackend},
    {"load", required_argument, nullptr, kLoad},
    {"skip-validation", no_argument, nullptr, kSkipValidation},
    {"save", required_argument, nullptr, kSave},
    {"export-chart", required_argument, nullptr, kExportChart},
    {"export-csv", required_argument, nullptr, kExportCsv},
    {"export-html", required_argument, nullptr, kExportHtml},
    {"export-json", required_argument, nullptr, kExportJson},
    {"export-text", required_argument, nullptr, kExportText},
    {"export-xml", required_argument, nullptr, kExportXml},
    {"upload", no_argument, nullptr, kUpload},
    {"no-upload", no_argument, nullptr, kNoUpload},
    {"browser", required_argument, nullptr, kBrowser},
    {"username", required_argument, nullptr, kUsername},
    {"password", required_argument, nullptr, kPassword},
    {"use-http", no_argument, nullptr, kUseHttp},
    {"use-https", no_argument, nullptr, kUseHttps},
    // Options of other platforms and of the history, accepted so that
    // command lines written for them still run.
    {"test", no_argument, nullptr, kIgnored},
    {"channel", required_argument, nullptr, kIgnored},
    {"windows-qos-workaround", no_argument, nullptr, kIgnored},
    {"windows-sysinfo", no_argument, nullptr, kIgnored},
    {"history-enable", no_argument, nullptr, kIgnored},
    {"history-disable", no_argument, nullptr, kIgnored},
    {"history-purge", no_argument, nullptr, kIgnored},
    {"history-export", no_argument, nullptr, kIgnored},
    {"history-list", required_argument, nullptr, kHistoryList},
    {"history-show", required_argument, nullptr, kIgnored},
    {"history-delete", required_argument, nullptr, kIgnored},
    {"history-directory", required_argument, nullptr, kIgnored},
    // Refused with their switch text, "--" and the name.
    {"ai", no_argument, nullptr, kRefused},
    {"ai-framework", required_argument, nullptr, kRefused},
    {"ai-backend", required_argument, nullptr, kRefused},
    {"ai-device", required_argument, nullptr, kRefused},
    {"ai-list", no_argument, nullptr, kRefused},
    {"ai-list-json", no_argument, nullptr, kRefused},
    {"download-eps", no_argument, nullptr, kRefused},
    {"genai", no_argument, nullptr, kRefused},
    {"genai-model-directory", required_argument, nullptr, kRefused},
    {"genai-framework", required_argument, nullptr, kRefused},
    {"genai-backend", required_argument, nullptr, kRefused},
    {"genai-device", required_argument, nullptr, kRefused},
    {"genai-list", no_argument, nullptr, kRefused},
    {"genai-list-json", no_argument, nullptr, kRefused},
    {"endurance", no_argument, nullptr, kRefused},
    {"endurance-runtime", required_argument, nullptr, kRefused},
    {"battery", optional_argument, nullptr, kRefused},
    {"dim-screen", required_argument, nullptr, kRefused},
    {nullptr, 0, nullptr, 0},
};

const base::StringTable& messages() { return *base::StringTable::instance(); }

// One message line on standard error.
void report(const std::string& text) { base::Wrap(std::cerr) << text << std::endl; }

// The widest ranges the numeric options accept. A run of a million
// iterations or an hour between workloads is far beyond any real use, and
// more than 1024 worker threads only measures the scheduler.
constexpr long kMaxIterations = 1000000;
constexpr long kMaxWorkloadGap = 3600000;  // milliseconds
constexpr long kMaxWorkers = 1024;
constexpr long kMaxIdentifier = INT32_MAX;

// The whole of `text` as a base-10 number within [low, high]: an optional
// sign and digits, nothing else (no blanks, no exponent). Otherwise reports
// "console_error_option_number" naming the option and gives false, so a
// mistyped value never runs a default in its place.
bool whole_number(const char* option, const char* text, long low, long high, int32_t& value) {
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  // strtoll alone would skip leading blanks and read "" as 0.
  if (digit(text[0]) || ((text[0] == '-' || text[0] == '+') && digit(text[1]))) {
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text, &end, 10);
    if (errno == 0 && *end == '\0' && number >= low && number <= high) {
      value = static_cast<int32_t>(number);
      return true;
    }
  }
  report(messages().get_string("console_error_option_number", option, text,
                               std::to_string(low), std::to_string(high)));
  return false;
}

// The argument of an option whose argument is optional: the one after "=",
// else the next command-line word unless there is none or it starts with
// "-"; that word is consumed. Null when neither exists.
const char* take_next_word(int argc, char** argv) {
  if (optarg != nullptr) return optarg;
  if (optind < argc && argv[optind][0] != '-') return argv[optind++];
  return nullptr;
}

// The compute-API identifier of a lower-cased name; -1 for any other word.
int32_t compute_api_of(const std::string& word) {
  if (word == "cuda") return 1;
  if (word == "metal") return 2;
  if (word == "opencl") return 3;
  if (word == "vulkan") return 6;
  return -1;
}

// The position of `word` in `words`, or -1.
int index_of(const std::string& word, std::initializer_list<const char*> words) {
  int index = 0;
  for (const char* candidate : words) {
    if (word == candidate) return index;
    ++index;
  }
  return -1;
}

// getopt_long answers '?' both for -? and for a mistake. It reads short
// options one character at a time, so following its position inside an
// element of short options tells which character it has just read.
class ShortOptionCursor {
 public:
  // Call before getopt_long, with the optind it is about to read from.
  void before(int index) {
    position_ = index == element_ ? position_ + 1 : 1;
    index_ = index;
  }
  // Call after; true when the call read one short option character, which
  // character() then gives.
  bool after(int argc, char** argv, int longindex) {
    const bool cluster = longindex < 0 && index_ < argc && argv[index_][0] == '-' &&
                         argv[index_][1] != '-' && argv[index_][1] != '\0';
    element_ = cluster && optind == index_ ? index_ : -1;
    argv_ = argv;
    return cluster;
  }
  char character() const { return argv_[index_][position_]; }

 private:
  int element_ = -1;  // the element still being read, or -1
  int index_ = 0;
  int position_ = 1;
  char** argv_ = nullptr;
};

}  // namespace

IdRanges parse_id_ranges(const std::string& text) {
  // std::stoi's own texts ("stoi") would not tell the user which list failed.
  const auto number = [&text](const std::string& piece) {
    try {
      return std::stoi(piece);
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument("The identifier list \"" + text +
                                  "\" has an entry without a number");
    } catch (const std::out_of_range&) {
      throw std::out_of_range("The identifier list \"" + text + "\" has a number out of range");
    }
  };
  IdRanges ranges;
  for (const std::string& piece : base::split(base::trim(text), ',')) {
    if (piece.find('-') == std::string::npos) {
      const int value = number(piece);
      ranges.emplace_back(value, value);
      continue;
    }
    const std::vector<std::string> parts = base::split(piece, '-');
    if (parts.size() != 2) return {};
    const int first = number(parts[0]);
    const int last = number(parts[1]);
    if (last < first) return {};
    ranges.emplace_back(first, last);
  }
  return ranges;
}

int add_section_ids(const IdRanges& ranges, std::set<int>& section_ids) {
  for (const auto& [first, last] : ranges) {
    if (!veltrix::is_valid_section(first) || !veltrix::is_valid_section(last))
      return kParseBadSections;
    // Both ends are available sections, so the range is short.
    for (int id = first; id <= last; ++id)
      if (veltrix::is_valid_section(id)) section_ids.insert(id);
  }
  return kParseOk;
}

int add_workload_ids(const IdRanges& ranges, const std::set<int>& section_ids,
                     std::set<int>& workload_ids) {
  if (ranges.empty()) return kParseOk;
  if (section_ids.empty()) return kParseBadWorkloads;
  const int section = *section_ids.begin();
  for (const auto& [first, last] : ranges) {
    if (!veltrix::section_has_workload(section, first) ||
        !veltrix::section_has_workload(section, last))
      return kParseBadWorkloads;
    // Both ends are catalogue identifiers, so the range is short.
    for (int id = first; id <= last; ++id)
      if (veltrix::section_has_workload(section, id)) workload_ids.insert(id);
  }
  return kParseOk;
}

int parse_command_line(ConsoleOptions& options, int argc, char** argv) {
  IdRanges section_ranges;
  IdRanges workload_ranges;
  bool option_error = false;
  // A word after --dataset, --workload-order or --gpu-api that names none of
  // the option's values.
  const auto unknown_value = [&option_error](const char* option, const std::string& word) {
    report(messages().get_string("console_error_option_value", option, word, "", ""));
    option_error = true;
  };
  // A numeric option's argument; a refused one leaves the field alone.
  const auto number = [&option_error](const char* option, const char* text, long low, long high,
                                      int32_t& field) {
    if (!whole_number(option, text, low, high, field)) option_error = true;
  };

  optind = 0;  // glibc: start afresh, also after an earlier parse
  opterr = 1;  // its own diagnostics for unknown options and missing arguments
  ShortOptionCursor cursor;
  for (;;) {
    cursor.before(optind == 0 ? 1 : optind);
    int longindex = -1;
    const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, &longindex);
    if (code == -1) break;
    const bool short_option = cursor.after(argc, argv, longindex);
    switch (code) {
      case kNonOption:
        // A stray word is most often a mistyped option or a value that lost
        // its option; running the whole benchmark anyway would waste it.
        report(messages().get_string("console_error_positional", optarg, "", "", ""));
        option_error = true;
        break;
      case 'q':
      case kIgnored:
        break;
      case '?':
        if (short_option && cursor.character() == '?')
          options.help = true;
        else
          option_error = true;  // getopt_long has said what was wrong
        break;
      case 'h':
      case kHelp:
        options.help = true;
        break;
      case kVersion:
        options.version = true;
        break;
      case kVersionJson:
        options.version_json = true;
        options.quiet = true;
        break;
      case kLanguage:
        options.language_given = true;
        options.language = optarg;
        break;
      case kVerbose:
        options.verbose = true;
        break;
      case kArgv0:
        options.argv0 = optarg;
        set_program_name(options.argv0);
        break;
      case kJson:
        options.json = true;
        options.quiet = true;
        options.upload_mode = kUploadNever;
        break;
      case kMinistat:
        options.ministat = true;
        options.iterations = 20;
        options.quiet = true;
        options.upload_mode = kUploadNever;
        options.skip_sysinfo = true;
        break;
      case kStatistics:
        options.statistics = true;
        break;
      case kSysinfo:
        options.sysinfo = true;
        break;
      case kSysinfoJson:
        options.sysinfo_json = true;
        options.quiet = true;
        break;
      case kSystemUuid:
        options.system_uuid = true;
        options.quiet = true;
        break;
      case kFrequency:
        options.frequency = true;
        break;
      case kWorkloadList:
        options.workload_list = true;
        break;
      case kWorkloadListJson:
        options.workload_list_json = true;
        options.quiet = true;
        break;
      case kGpuList:
        options.gpu_list = true;
        break;
      case kGpuListJson:
        options.gpu_list_json = true;
        options.quiet = true;
        break;
      case kSmc:
        options.smc = true;
        break;
      case kSysmon:
        options.sysmon = true;
        break;
      case kCpu:
        options.benchmark_kind = veltrix::kBenchmarkKindCPU;
        break;
      case kGpu: {
        options.benchmark_kind = veltrix::kBenchmarkKindGPU;
        const char* word = take_next_word(argc, argv);
        if (word == nullptr) break;
        const std::string name = base::downcase(word);
        const int32_t api = compute_api_of(name);
        if (api < 0) {
          report(messages().get_string("gpu_api_unknown", name, "", "", ""));
          return kParseRefused;
        }
        options.gpu_api = api;
        break;
      }
      case kGpuApi: {
        const std::string name = base::downcase(optarg);
        const int32_t api = compute_api_of(name);
        if (api < 0)
          unknown_value("--gpu-api", name);
        else
          options.gpu_api = api;
        break;
      }
      case kGpuApiId:
        number("--gpu-api-id", optarg, 0, kMaxIdentifier, options.gpu_api);
        break;
      case kGpuPlatformId:
        number("--gpu-platform-id", optarg, 0, kMaxIdentifier, options.gpu_platform_id);
        break;
      case kGpuDeviceId:
        number("--gpu-device-id", optarg, 0, kMaxIdentifier, options.gpu_device_id);
        break;
      case kSection:
        section_ranges = parse_id_ranges(optarg);
        if (section_ranges.empty()) return kParseBadSections;
        options.sections_given = true;
        break;
      case kWorkload:
        workload_ranges = parse_id_ranges(optarg);
        if (workload_ranges.empty()) return kParseBadWorkloads;
        options.workloads_given = true;
        break;
      case kSingleCore:
        options.section_ids.insert(veltrix::kSectionSingleCore);
        options.sections_given = true;
        break;
      case kMultiCore: {
        options.section_ids.insert(veltrix::kSectionMultiCore);
        options.sections_given = true;
        const char* word = take_next_word(argc, argv);
        if (word != nullptr) number("--multi-core", word, 1, kMaxWorkers, options.workers);
        break;
      }
      case kIterations:
        number("--iterations", optarg, 1, kMaxIterations, options.iterations);
        break;
      case kWorkers:
        number("--workers", optarg, 1, kMaxWorkers, options.workers);
        break;
      case kWorkloadGap:
        number("--workload-gap", optarg, 0, kMaxWorkloadGap, options.workload_gap);
        break;
      case kWorkloadOrder: {
        const std::string word = base::downcase(optarg);
        const int order = index_of(word, {"forward", "reverse", "random"});
        if (order < 0)
          unknown_value("--workload-order", word);
        else
          options.workload_order = order;
        break;
      }
      case kDataset: {
        const std::string word = base::downcase(optarg);
        const int dataset = index_of(word, {"mobile", "desktop"});
        if (dataset < 0)
          unknown_value("--dataset", word);
        else
          options.dataset = dataset + 1;
        break;
      }
      case kTurbo:
        options.iterations = 1;
        options.workers = 1;
        options.workload_gap = 0;
        options.upload_mode = kUploadNever;
        break;
      case kSkipSysinfo:
        options.skip_sysinfo = true;
        break;
      case kWorkingSet:
        options.working_set = true;
        break;
      case kValidate:
        options.validate = true;
        break;
      case kSaveValidation:
        options.save_validation = true;
        break;
      case kSaveVisualization:
        options.save_visualization = true;
        break;
      case kSaveOptimizer:
        options.save_optimizer_path = optarg;
        break;
      case kLoadOptimizer:
        options.load_optimizer_path = optarg;
        break;
      case kBackend:
        options.backend = true;
        break;
      case kLoad:
        options.load = true;
        options.load_path = optarg;
        break;
      case kSkipValidation:
        options.check_validation = false;
        break;
      case 'o':
      case kSave:
        options.save = true;
        options.save_path = optarg;
        break;
      case kExportChart:
        options.export_chart = true;
        options.export_chart_path = optarg;
        break;
      case kExportCsv:
        options.export_csv = true;
        options.export_csv_path = optarg;
        break;
      case kExportHtml:
        options.export_html = true;
        options.export_html_path = optarg;
        break;
      case kExportJson:
        options.export_json = true;
        options.export_json_path = optarg;
        break;
      case kExportText:
        options.export_text = true;
        options.export_text_path = optarg;
        break;
      case kExportXml:
        options.export_xml = true;
        options.export_xml_path = optarg;
        break;
      case 's':
      case kUpload:
        options.upload_mode = kUploadAlways;
        break;
      case 'n':
      case kNoUpload:
        options.upload_mode = kUploadNever;
        break;
      case kBrowser:
        options.browser = optarg;
        break;
      case kUsername:
        options.username = optarg;
        break;
      case kPassword:
        options.password = optarg;
        break;
      case kUseHttp:
        options.use_https = false;
        break;
      case kUseHttps:
        options.use_https = true;
        break;
      case kHistoryList: {
        const std::string type = base::downcase(optarg);
        if (type != "cpu" && type != "gpu")
          report(messages().get_string("history_benchmark_type_not_recognised", type, "", "", ""));
        break;
      }
      case kRefused:
        report(messages().get_string("console_error_switch_unavailable",
                                     std::string("--") + kLongOptions[longindex].name, "", "",
                                     ""));
        return kParseRefused;
      default:
        break;
    }
  }
  if (option_error) return kParseBadOption;

  if (add_section_ids(section_ranges, options.section_ids) != kParseOk) return kParseBadSections;
  if (!options.section_ids.empty() && !veltrix::validate_sections(options.section_ids))
    return kParseBadSections;
  if (!workload_ranges.empty() && options.section_ids.empty())
    options.section_ids.insert(veltrix::default_section(options.benchmark_kind));
  if (add_workload_ids(workload_ranges, options.section_ids, options.workload_ids) != kParseOk)
    return kParseBadWorkloads;
  if (options.benchmark_kind == veltrix::kBenchmarkKindGPU && options.gpu_api != -1 &&
      !is_compute_api_available(options.gpu_api)) {
    report(messages().get_string("gpu_api_unavailable", compute_api_name(options.gpu_api), "",
                                 "", ""));
    return kParseRefused;
  }
  if (options.benchmark_kind != veltrix::kBenchmarkKindGPU &&
      (options.gpu_device_id != -1 || options.gpu_platform_id != -1)) {
    report(messages().get_string("console_error_platform_device_without_gpu", "", "", "", ""));
    return kParseRefused;
  }
  return kParseOk;
}

}  // namespace console
