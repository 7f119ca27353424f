/*
 * Prints the help text as a sequence of groups and can end the process afterwards. write_usage
 * looks the texts up in the string table and sends each group through its own base::Wrap on the
 * same stream. Plain texts go through write_lines; those that need an argument, such as the
 * program name or the API list, are fetched directly. print_usage picks the stream from the exit
 * status, then shuts the runtime down.
 */
#include "interface/console/usage.h"

#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "base/string_table.h"
#include "base/wrap.h"
#include "interface/console/compute_apis.h"
#include "interface/console/program_name.h"
#include "interface/console/runtime_setup.h"

namespace console {

namespace {

// Each text on its own line; "" stands for an empty line.
void write_lines(std::ostream& out, std::initializer_list<const char*> keys) {
  const base::StringTable& table = *base::StringTable::instance();
  for (const char* key : keys) {
    // The empty key is not looked up; only its line break is written.
    if (*key != '\0') out << table.get_string(key, "", "", "", "");
    out << '\n';
  }
}

// The display names of the available APIs, the default one marked.
std::string api_names(const std::vector<int32_t>& apis) {
  std::string names;
  for (const int32_t api : apis) {
    // The separator goes before every name but the first, so two APIs read "A, B (default)" when
    // the second is the default.
    if (!names.empty()) names += ", ";
    names += compute_api_name(api);
    if (api == default_compute_api()) names += " (default)";
  }
  return names;
}

}  // namespace

void write_usage(std::ostream& out) {
  const base::StringTable& table = *base::StringTable::instance();
  {
    // The inner scope destroys this Wrap before the next group builds its own on the same stream.
    // Keep one block per group.
    base::Wrap group(out);
    group << table.get_string("console_usage_title", "", "", "", "") << "\n\n"
          << table.get_string("console_usage_cmdline", program_name(), "", "", "") << "\n\n";
    write_lines(group, {"console_usage_options", "", "console_usage_options_help", ""});
  }
  {
    base::Wrap group(out);
    write_lines(group, {"console_usage_options_load", "console_usage_options_save",
                         "console_usage_options_csv", "console_usage_options_html",
                         "console_usage_options_json", "console_usage_options_xml",
                         "console_usage_options_text", "console_usage_options_upload",
                         "console_usage_options_noupload"});
  }
  {
    base::Wrap group(out);
    write_lines(group, {"console_usage_options_cpu_benchmark"});
  }
  {
    base::Wrap group(out);
    write_lines(group, {"console_usage_options_sysinfo"});
  }
  const std::vector<int32_t> apis = available_compute_apis();
  // With no API the whole group is left out, including the empty line that leads it.
  if (!apis.empty()) {
    base::Wrap group(out);
    // The values line takes the API names as its argument, which write_lines cannot pass, so these
    // two lines are written by hand.
    group << '\n' << table.get_string("console_usage_options_gpu_benchmark", "", "", "", "") << '\n'
          << table.get_string("console_usage_options_gpu_values", api_names(apis), "", "", "")
          << '\n';
    write_lines(group, {"console_usage_options_gpu_list", "console_usage_options_gpu_platform_id",
                        "console_usage_options_gpu_device_id"});
  }
  {
    base::Wrap group(out);
    // The leading "" separates this group from whichever came before, the GPU options or the
    // system information line.
    write_lines(group, {"", "console_usage_pro_options", "", "console_usage_options_section",
                        "console_usage_options_workload", "console_usage_options_workload_ids",
                        "console_usage_options_workload_list", "console_usage_options_single_core",
                        "console_usage_options_multi_core", "console_usage_options_cpu_workers",
                        "console_usage_options_iterations", "console_usage_options_workload_gap",
                        "", "console_usage_options_save_optimizer",
                        "console_usage_options_load_optimizer"});
  }
  {
    base::Wrap group(out);
    write_lines(group, {"", "console_usage_p0", ""});
  }
}

void print_usage(int status) {
  std::ostream& out = status == 0 ? std::cout : std::cerr;
  write_usage(out);
  out.flush();
  // std::exit does not destroy the locals of the calling functions, so clean-up held by a caller
  // does not run; the runtime is therefore shut down explicitly first.
  shutdown_runtime();
  std::exit(status);
}

}  // namespace console
