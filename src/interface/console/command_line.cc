#include "interface/console/command_line.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/string_table.h"
#include "base/string_util.h"
#include "base/wrap.h"
#include "interface/console/compute_apis.h"
#include "interface/console/program_name.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload_ids.h"

namespace console {

namespace {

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


// One parse in progress: what the handlers read and fill.
struct Parse {
  Parse(ConsoleOptions& fill, int count, char** words) : options(fill), argc(count), argv(words) {}
  ConsoleOptions& options;
  int argc;
  char** argv;
  const char* name = nullptr;      // the long option as matched, without "--"
  const char* argument = nullptr;  // its argument, if any
  IdRanges section_ranges;
  IdRanges workload_ranges;
  bool option_error = false;
};

// A handler answers kParseOk to go on; any other result ends the parse.
using Handler = int (*)(Parse&);

// A word after --dataset, --workload-order or --gpu-api that names none of
// the option's values.
void unknown_value(Parse& p, const char* option, const std::string& word) {
  report(messages().get_string("console_error_option_value", option, word, "", ""));
  p.option_error = true;
}

// A numeric option's argument; a refused one leaves the field alone.
void number(Parse& p, const char* option, const char* text, long low, long high,
            int32_t& field) {
  if (!whole_number(option, text, low, high, field)) p.option_error = true;
}

// Handlers shared by several rows: rows with one handler are one option to
// the option parser too, so a prefix of only such names is not ambiguous.
int ignore(Parse&) { return kParseOk; }
int refuse(Parse& p) {
  report(messages().get_string("console_error_switch_unavailable", std::string("--") + p.name,
                               "", "", ""));
  return kParseRefused;
}
int help(Parse& p) {
  p.options.help = true;
  return kParseOk;
}
int list_gpus(Parse& p) {
  p.options.gpu_list = true;
  return kParseOk;
}
int list_gpus_json(Parse& p) {
  p.options.gpu_list_json = true;
  p.options.quiet = true;
  return kParseOk;
}
int gpu_benchmark(Parse& p) {
  p.options.benchmark_kind = veltrix::kBenchmarkKindGPU;
  const char* word = take_next_word(p.argc, p.argv);
  if (word == nullptr) return kParseOk;
  const std::string name = base::downcase(word);
  const int32_t api = compute_api_of(name);
  if (api < 0) {
    report(messages().get_string("gpu_api_unknown", name, "", "", ""));
    return kParseRefused;
  }
  p.options.gpu_api = api;
  return kParseOk;
}
int gpu_api(Parse& p) {
  const std::string name = base::downcase(p.argument);
  const int32_t api = compute_api_of(name);
  if (api < 0)
    unknown_value(p, "--gpu-api", name);
  else
    p.options.gpu_api = api;
  return kParseOk;
}
int gpu_api_id(Parse& p) {
  number(p, "--gpu-api-id", p.argument, 0, kMaxIdentifier, p.options.gpu_api);
  return kParseOk;
}
int gpu_platform_id(Parse& p) {
  number(p, "--gpu-platform-id", p.argument, 0, kMaxIdentifier, p.options.gpu_platform_id);
  return kParseOk;
}
int gpu_device_id(Parse& p) {
  number(p, "--gpu-device-id", p.argument, 0, kMaxIdentifier, p.options.gpu_device_id);
  return kParseOk;
}
int workers(Parse& p) {
  number(p, "--workers", p.argument, 1, kMaxWorkers, p.options.workers);
  return kParseOk;
}

struct OptionRow {
  const char* name;  // long name; null for a short option alone
  char short_name;   // '\0' for a long option alone
  int argument;      // no_argument, required_argument or optional_argument
  Handler handler;
};

// Every option the worker accepts, in the option parser's search order
// (which its "ambiguous" message lists). -h and -? ask for help, -n and -s
// choose the upload, -o saves, -q does nothing.
constexpr OptionRow kOptions[] = {
    {"help", 'h', no_argument, help},
    {"version", 0, no_argument, [](Parse& p) { p.options.version = true; return kParseOk; }},
    {"version-json", 0, no_argument,
     [](Parse& p) {
       p.options.version_json = true;
       p.options.quiet = true;
       return kParseOk;
     }},
    {"language", 0, required_argument,
     [](Parse& p) {
       p.options.language_given = true;
       p.options.language = p.argument;
       return kParseOk;
     }},
    {"verbose", 0, no_argument, [](Parse& p) { p.options.verbose = true; return kParseOk; }},
    {"argv0", 0, required_argument,
     [](Parse& p) {
       p.options.argv0 = p.argument;
       set_program_name(p.options.argv0);
       return kParseOk;
     }},
    {"json", 0, no_argument,
     [](Parse& p) {
       p.options.json = true;
       p.options.quiet = true;
       p.options.upload_mode = kUploadNever;
       return kParseOk;
     }},
    {"ministat", 0, no_argument,
     [](Parse& p) {
       p.options.ministat = true;
       p.options.iterations = 20;
       p.options.quiet = true;
       p.options.upload_mode = kUploadNever;
       p.options.skip_sysinfo = true;
       return kParseOk;
     }},
    {"statistics", 0, no_argument, [](Parse& p) { p.options.statistics = true; return kParseOk; }},
    {"sysinfo", 0, no_argument, [](Parse& p) { p.options.sysinfo = true; return kParseOk; }},
    {"sysinfo-json", 0, no_argument,
     [](Parse& p) {
       p.options.sysinfo_json = true;
       p.options.quiet = true;
       return kParseOk;
     }},
    {"system-uuid", 0, no_argument,
     [](Parse& p) {
       p.options.system_uuid = true;
       p.options.quiet = true;
       return kParseOk;
     }},
    {"frequency", 0, no_argument, [](Parse& p) { p.options.frequency = true; return kParseOk; }},
    {"workload-list", 0, no_argument,
     [](Parse& p) { p.options.workload_list = true; return kParseOk; }},
    {"workload-list-json", 0, no_argument,
     [](Parse& p) {
       p.options.workload_list_json = true;
       p.options.quiet = true;
       return kParseOk;
     }},
    {"gpu-list", 0, no_argument, list_gpus},
    {"compute-list", 0, no_argument, list_gpus},
    {"gpu-list-json", 0, no_argument, list_gpus_json},
    {"compute-list-json", 0, no_argument, list_gpus_json},
    {"smc", 0, no_argument, [](Parse& p) { p.options.smc = true; return kParseOk; }},
    {"sysmon", 0, no_argument, [](Parse& p) { p.options.sysmon = true; return kParseOk; }},
    {"cpu", 0, no_argument,
     [](Parse& p) {
       p.options.benchmark_kind = veltrix::kBenchmarkKindCPU;
       return kParseOk;
     }},
    {"gpu", 0, optional_argument, gpu_benchmark},
    {"compute", 0, optional_argument, gpu_benchmark},
    {"compute-benchmark", 0, optional_argument, gpu_benchmark},
    {"gpu-api", 0, required_argument, gpu_api},
    {"compute-api", 0, required_argument, gpu_api},
    {"gpu-api-id", 0, required_argument, gpu_api_id},
    {"compute-api-id", 0, required_argument, gpu_api_id},
    {"gpu-platform-id", 0, required_argument, gpu_platform_id},
    {"compute-platform-id", 0, required_argument, gpu_platform_id},
    {"gpu-device-id", 0, required_argument, gpu_device_id},
    {"compute-device-id", 0, required_argument, gpu_device_id},
    {"section", 0, required_argument,
     [](Parse& p) {
       p.section_ranges = parse_id_ranges(p.argument);
       if (p.section_ranges.empty()) return kParseBadSections;
       p.options.sections_given = true;
       return kParseOk;
     }},
    {"workload", 0, required_argument,
     [](Parse& p) {
       p.workload_ranges = parse_id_ranges(p.argument);
       if (p.workload_ranges.empty()) return kParseBadWorkloads;
       p.options.workloads_given = true;
       return kParseOk;
     }},
    {"single-core", 0, no_argument,
     [](Parse& p) {
       p.options.section_ids.insert(veltrix::kSectionSingleCore);
       p.options.sections_given = true;
       return kParseOk;
     }},
    {"multi-core", 0, optional_argument,
     [](Parse& p) {
       p.options.section_ids.insert(veltrix::kSectionMultiCore);
       p.options.sections_given = true;
       const char* word = take_next_word(p.argc, p.argv);
       if (word != nullptr) number(p, "--multi-core", word, 1, kMaxWorkers, p.options.workers);
       return kParseOk;
     }},
    {"iterations", 0, required_argument,
     [](Parse& p) {
       number(p, "--iterations", p.argument, 1, kMaxIterations, p.options.iterations);
       return kParseOk;
     }},
    {"workers", 0, required_argument, workers},
    {"cpu-workers", 0, required_argument, workers},
    {"workload-gap", 0, required_argument,
     [](Parse& p) {
       number(p, "--workload-gap", p.argument, 0, kMaxWorkloadGap, p.options.workload_gap);
       return kParseOk;
     }},
    {"workload-order", 0, required_argument,
     [](Parse& p) {
       const std::string word = base::downcase(p.argument);
       const int order = index_of(word, {"forward", "reverse", "random"});
       if (order < 0)
         unknown_value(p, "--workload-order", word);
       else
         p.options.workload_order = order;
       return kParseOk;
     }},
    {"dataset", 0, required_argument,
     [](Parse& p) {
       const std::string word = base::downcase(p.argument);
       const int dataset = index_of(word, {"mobile", "desktop"});
       if (dataset < 0)
         unknown_value(p, "--dataset", word);
       else
         p.options.dataset = dataset + 1;
       return kParseOk;
     }},
    {"turbo", 0, no_argument,
     [](Parse& p) {
       p.options.iterations = 1;
       p.options.workers = 1;
       p.options.workload_gap = 0;
       p.options.upload_mode = kUploadNever;
       return kParseOk;
     }},
    {"skip-sysinfo", 0, no_argument,
     [](Parse& p) { p.options.skip_sysinfo = true; return kParseOk; }},
    {"working-set", 0, no_argument,
     [](Parse& p) { p.options.working_set = true; return kParseOk; }},
    {"validate", 0, no_argument, [](Parse& p) { p.options.validate = true; return kParseOk; }},
    {"save-validation", 0, no_argument,
     [](Parse& p) { p.options.save_validation = true; return kParseOk; }},
    {"save-visualization", 0, no_argument,
     [](Parse& p) { p.options.save_visualization = true; return kParseOk; }},
    {"save-optimizer", 0, required_argument,
     [](Parse& p) { p.options.save_optimizer_path = p.argument; return kParseOk; }},
    {"load-optimizer", 0, required_argument,
     [](Parse& p) { p.options.load_optimizer_path = p.argument; return kParseOk; }},
    {"backend", 0, no_argument, [](Parse& p) { p.options.backend = true; return kParseOk; }},
    {"load", 0, required_argument,
     [](Parse& p) {
       p.options.load = true;
       p.options.load_path = p.argument;
       return kParseOk;
     }},
    {"skip-validation", 0, no_argument,
     [](Parse& p) { p.options.check_validation = false; return kParseOk; }},
    {"save", 'o', required_argument,
     [](Parse& p) {
       p.options.save = true;
       p.options.save_path = p.argument;
       return kParseOk;
     }},
    {"export-chart", 0, required_argument,
     [](Parse& p) {
       p.options.export_chart = true;
       p.options.export_chart_path = p.argument;
       return kParseOk;
     }},
    {"export-csv", 0, required_argument,
     [](Parse& p) {
       p.options.export_csv = true;
       p.options.export_csv_path = p.argument;
       return kParseOk;
     }},
    {"export-html", 0, required_argument,
     [](Parse& p) {
       p.options.export_html = true;
       p.options.export_html_path = p.argument;
       return kParseOk;
     }},
    {"export-json", 0, required_argument,
     [](Parse& p) {
       p.options.export_json = true;
       p.options.export_json_path = p.argument;
       return kParseOk;
     }},
    {"export-text", 0, required_argument,
     [](Parse& p) {
       p.options.export_text = true;
       p.options.export_text_path = p.argument;
       return kParseOk;
     }},
    {"export-xml", 0, required_argument,
     [](Parse& p) {
       p.options.export_xml = true;
       p.options.export_xml_path = p.argument;
       return kParseOk;
     }},
    {"upload", 's', no_argument,
     [](Parse& p) { p.options.upload_mode = kUploadAlways; return kParseOk; }},
    {"no-upload", 'n', no_argument,
     [](Parse& p) { p.options.upload_mode = kUploadNever; return kParseOk; }},
    {"browser", 0, required_argument,
     [](Parse& p) { p.options.browser = p.argument; return kParseOk; }},
    {"username", 0, required_argument,
     [](Parse& p) { p.options.username = p.argument; return kParseOk; }},
    {"password", 0, required_argument,
     [](Parse& p) { p.options.password = p.argument; return kParseOk; }},
    {"use-http", 0, no_argument, [](Parse& p) { p.options.use_https = false; return kParseOk; }},
    {"use-https", 0, no_argument, [](Parse& p) { p.options.use_https = true; return kParseOk; }},
    {nullptr, 'q', no_argument, ignore},
    // Options of other platforms and of the history, accepted so that
    // command lines written for them still run; ignored ones consume their
    // argument.
    {"test", 0, no_argument, ignore},
    {"channel", 0, required_argument, ignore},
    {"windows-qos-workaround", 0, no_argument, ignore},
    {"windows-sysinfo", 0, no_argument, ignore},
    {"history-enable", 0, no_argument, ignore},
    {"history-disable", 0, no_argument, ignore},
    {"history-purge", 0, no_argument, ignore},
    {"history-export", 0, no_argument, ignore},
    {"history-list", 0, required_argument,
     [](Parse& p) {
       const std::string type = base::downcase(p.argument);
       if (type != "cpu" && type != "gpu")
         report(messages().get_string("history_benchmark_type_not_recognised", type, "", "", ""));
       return kParseOk;
     }},
    {"history-show", 0, required_argument, ignore},
    {"history-delete", 0, required_argument, ignore},
    {"history-directory", 0, required_argument, ignore},
    // Not offered on this platform: refused with their switch text.
    {"ai", 0, no_argument, refuse},
    {"ai-framework", 0, required_argument, refuse},
    {"ai-backend", 0, required_argument, refuse},
    {"ai-device", 0, required_argument, refuse},
    {"ai-list", 0, no_argument, refuse},
    {"ai-list-json", 0, no_argument, refuse},
    {"download-eps", 0, no_argument, refuse},
    {"genai", 0, no_argument, refuse},
    {"genai-model-directory", 0, required_argument, refuse},
    {"genai-framework", 0, required_argument, refuse},
    {"genai-backend", 0, required_argument, refuse},
    {"genai-device", 0, required_argument, refuse},
    {"genai-list", 0, no_argument, refuse},
    {"genai-list-json", 0, no_argument, refuse},
    {"endurance", 0, no_argument, refuse},
    {"endurance-runtime", 0, required_argument, refuse},
    {"battery", 0, optional_argument, refuse},
    {"dim-screen", 0, required_argument, refuse},
};

constexpr int kRows = static_cast<int>(std::size(kOptions));
// getopt_long's answer for a word that is no option ("-" leads the short
// options); a long option's code is kFirstCode plus the row of its handler.
constexpr int kNonOption = 1;
constexpr int kFirstCode = 256;

// kOptions in getopt_long's terms, made once.
struct OptionParserTables {
  std::vector<option> long_options;
  std::string short_options;
  OptionParserTables() {
    // The leading "-" hands other words back in order instead of moving
    // them behind the options, which keeps argv[optind] the word that
    // follows the option just read (see take_next_word).
    short_options = "-";
    for (int row = 0; row < kRows; ++row) {
      const OptionRow& entry = kOptions[row];
      if (entry.short_name != '\0') {
        short_options += entry.short_name;
        if (entry.argument == required_argument) short_options += ':';
      }
      if (entry.name == nullptr) continue;
      int first = 0;
      while (kOptions[first].handler != entry.handler) ++first;
      long_options.push_back({entry.name, entry.argument, nullptr, kFirstCode + first});
    }
    short_options += '?';
    long_options.push_back({nullptr, 0, nullptr, 0});
  }
};

const OptionParserTables& option_parser_tables() {
  static const OptionParserTables tables;
  return tables;
}

// The row of a short option character; -? is help.
const OptionRow* short_option_row(int character) {
  if (character == '?') character = 'h';
  for (const OptionRow& row : kOptions)
    if (row.short_name == character) return &row;
  return nullptr;
}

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
  const OptionParserTables& tables = option_parser_tables();
  Parse p(options, argc, argv);
  optind = 0;  // glibc: start afresh, also after an earlier parse
  opterr = 1;  // its own diagnostics for unknown options and missing arguments
  ShortOptionCursor cursor;
  for (;;) {
    cursor.before(optind == 0 ? 1 : optind);
    int longindex = -1;
    const int code = getopt_long(argc, argv, tables.short_options.c_str(),
                                 tables.long_options.data(), &longindex);
    if (code == -1) break;
    const bool short_option = cursor.after(argc, argv, longindex);
    if (code == kNonOption) {
      // A stray word is most often a mistyped option or a value that lost
      // its option; running the whole benchmark anyway would waste it.
      report(messages().get_string("console_error_positional", optarg, "", "", ""));
      p.option_error = true;
      continue;
    }
    // getopt_long answers '?' both for -? and for a mistake it has reported.
    if (code == '?' && !(short_option && cursor.character() == '?')) {
      p.option_error = true;
      continue;
    }
    const OptionRow* row = code >= kFirstCode ? &kOptions[code - kFirstCode]
                                              : short_option_row(code);
    if (row == nullptr) continue;
    p.name = longindex >= 0 ? tables.long_options[longindex].name : nullptr;
    p.argument = optarg;
    const int result = row->handler(p);
    if (result != kParseOk) return result;
  }
  if (p.option_error) return kParseBadOption;

  if (add_section_ids(p.section_ranges, options.section_ids) != kParseOk)
    return kParseBadSections;
  if (!options.section_ids.empty() && !veltrix::validate_sections(options.section_ids))
    return kParseBadSections;
  if (!p.workload_ranges.empty() && options.section_ids.empty())
    options.section_ids.insert(veltrix::default_section(options.benchmark_kind));
  if (add_workload_ids(p.workload_ranges, options.section_ids, options.workload_ids) != kParseOk)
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
