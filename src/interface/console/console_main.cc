#include "interface/console/console_main.h"

#include <functional>
#include <iostream>
#include <utility>
#include <string>

#include "base/asset_manager.h"
#include "base/build_information.h"
#include "base/gadget/system.h"
#include "base/logging.h"
#include "base/string_table.h"
#include "base/string_util.h"
#include "base/system_basics.h"
#include "base/wrap.h"
#include "interface/console/browser_client.h"
#include "interface/console/command_line.h"
#include "interface/console/console_commands.h"
#include "interface/console/console_options.h"
#include "interface/console/program_name.h"
#include "interface/console/result_files.h"
#include "interface/console/runtime_setup.h"
#include "interface/console/usage.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/document_factory.h"
#include "veltrix/opencl_compute_layer.h"

namespace console {
namespace {

constexpr char kProduct[] = "Veltrix 7.0.0";
constexpr uint64_t kLowMemoryBytes = 805306368;  // 768 MiB

bool banner_printed = false;

std::string message(const std::string& key, const std::string& arg = "") {
  return base::StringTable::instance()->get_string(key, arg, "", "", "");
}

[[noreturn]] void refuse_loaded_text(const std::string& text, int status) {
  base::Wrap(std::cerr) << text << "\n";
  shutdown_runtime();
  std::exit(status);
}

[[noreturn]] void refuse_loaded(const std::string& key, const std::string& path, int status) {
  refuse_loaded_text(message(key, path), status);
}

// The result document at `path`, read within bounds. The decoder's own
// diagnostics are log records; without --verbose they would only stand
// beside the one message the user needs.
veltrix::BenchmarkDocument* load_document(const ConsoleOptions& options) {
  std::string text;
  std::string problem;
  if (!read_result_file(options.load_path, text, problem))
    refuse_loaded_text(problem, kStatusNotADocument);
  const int level = logging::GetMinLogLevel();
  if (!options.verbose) logging::SetMinLogLevel(logging::LOG_FATAL);
  veltrix::BenchmarkDocument* document = veltrix::document_from_json(text);
  logging::SetMinLogLevel(level);
  return document;
}

// Every path the run will write and the result host, checked before
// anything runs: a mistyped directory found after a long benchmark would
// lose the result. False after the message with the path and the reason.
bool outputs_usable(const ConsoleOptions& options) {
  const std::pair<bool, const std::string*> outputs[] = {
      {options.save, &options.save_path},
      {options.export_chart, &options.export_chart_path},
      {options.export_csv, &options.export_csv_path},
      {options.export_html, &options.export_html_path},
      {options.export_json, &options.export_json_path},
      {options.export_text, &options.export_text_path},
      {options.export_xml, &options.export_xml_path},
      {!options.save_optimizer_path.empty(), &options.save_optimizer_path},
  };
  for (const auto& [given, path] : outputs) {
    if (!given) continue;
    const std::string problem = output_path_problem(*path);
    if (problem.empty()) continue;
    base::Wrap(std::cerr) << base::StringTable::instance()->get_string(
                                 "console_error_path", *path, problem, "", "")
                          << "\n";
    return false;
  }
  if (!options.browser.empty() && !is_valid_result_host(options.browser)) {
    base::Wrap(std::cerr) << message("upload_error_host", options.browser) << "\n";
    return false;
  }
  return true;
}

// Asks until the answer is yes or no. The end of input (no terminal, a
// closed pipe) means no, so an unattended run never loops.
int ask_upload() {
  for (;;) {
    base::Wrap(std::cout) << message("console_upload_prompt");
    std::cout.flush();
    std::string line;
    if (!std::getline(std::cin, line)) {
      std::cout << std::endl;
      return kUploadNever;
    }
    std::string answer = base::downcase(line);
    if (answer == "y" || answer == "yes") return kUploadAlways;
    if (answer == "n" || answer == "no") return kUploadNever;
  }
}

// The upload; false when it failed (reported on standard output).
bool upload(const ConsoleOptions& options, veltrix::BenchmarkDocument* document) {
  base::Wrap(std::cout) << "\n" << message("console_upload_progress") << "\n";
  BrowserClient client(VeltrixBrowserDelegate::instance());
  if (!options.browser.empty()) client.host = options.browser;
  if (!options.username.empty()) client.username = options.username;
  if (!options.password.empty()) client.password = options.password;
  client.use_https = options.use_https;

  UploadAddresses addresses;
  std::string error;
  bool uploaded = false;
  try {
    uploaded = client.upload(document, addresses, error);
  } catch (const std::exception& e) {
    // A reply that is not the service's JSON: the run itself is still
    // saved and exported below.
    error = e.what();
  }
  if (!uploaded) {
    base::Wrap(std::cout) << "\n" << message("console_upload_failed") << " " << error << "\n";
    return false;
  }
  base::Wrap(std::cout) << "\n"
                        << message("console_upload_success_p0") << "\n\n  "
                        << addresses.result_address << "\n\n"
                        << message("console_upload_success_p1") << "\n\n  "
                        << addresses.claim_address << "\n\n";
  return true;
}

// One output; an exception of its rendering is reported like a failed
// write, so the others still run.
bool write_output(const std::string& path, const std::function<std::string()>& render) {
  std::string text;
  try {
    text = render();
  } catch (const std::exception& e) {
    base::Wrap(std::cerr) << message("console_error_write", path) << "\n" << e.what() << "\n";
    return false;
  }
  return write_text_file(text, path);
}

// The save and the exports in their fixed order; false when any failed.
bool write_outputs(const ConsoleOptions& options, veltrix::BenchmarkDocument* document) {
  bool ok = true;
  if (options.save)
    ok &= write_output(options.save_path, [&] { return document->to_json() + "\n"; });
  if (options.export_chart) {
    int kind = document->document_type() == 1 ? 0 : 1;
    ok &= write_output(options.export_chart_path, [&] { return document->to_chart_html(kind); });
  }
  if (options.export_csv)
    ok &= write_output(options.export_csv_path, [&] { return document->to_csv(); });
  if (options.export_html)
    ok &= write_output(options.export_html_path, [&] { return document->to_html(); });
  if (options.export_json)
    ok &= write_output(options.export_json_path, [&] { return document->to_json(); });
  if (options.export_text)
    ok &= write_output(options.export_text_path, [&] { return document->to_text(false, false); });
  if (options.export_xml)
    ok &= write_output(options.export_xml_path, [&] { return document->to_xml(); });
  return ok;
}

}  // namespace

void print_banner() {
  if (banner_printed) return;
  base::Wrap(std::cout) << kProduct << " : " << VELTRIX_BANNER_ADDRESS << "\n\n";
  banner_printed = true;
}

bool write_text_file(const std::string& text, const std::string& path) {
  std::string problem;
  if (replace_file(text, path, problem)) return true;
  base::Wrap(std::cerr) << message("console_error_write", path) << " " << problem << "\n";
  return false;
}

int console_main(int argc, char** argv) {
  set_program_name(argc > 0 ? argv[0] : "");
  // The harness and the option checks reach OpenCL through this layer.
  static veltrix::OpenCLComputeLayer opencl_layer;
  veltrix::set_compute_layer(&opencl_layer);
  base::AssetManager::instance()->load_archive("veltrix.kvrx");

  ConsoleOptions options;
  if (parse_command_line(options, argc, argv) != kParseOk) {
    print_banner();
    print_usage(kStatusFailed);
  }
  if (options.language_given) base::StringTable::instance()->set_language(options.language);
  if (options.help) {
    print_banner();
    print_usage(kStatusOk);
  }
  if (options.version) {
    const base::BuildInformation& build = base::build_information();
    std::cout << kProduct << " " << message("sysinfo_build") << " " << build.build_number << " ("
              << build.branch << " " << build.commit << ")" << std::endl;
    std::exit(kStatusOk);
  }

  initialize_runtime(options);
  base::save_thread_affinity();

  if (!options.quiet) {
    print_banner();
    if (base::memory_size() <= kLowMemoryBytes)
      base::Wrap(std::cerr) << message("console_warning_low_memory") << "\n\n";
  }
  if (options.system_uuid) {
    std::cout << base::current_system()->machine_id() << std::endl;
    return kStatusOk;
  }

  if (!outputs_usable(options)) return kStatusFailed;

  veltrix::BenchmarkDocument* document = nullptr;
  if (options.load) {
    document = load_document(options);
    if (document == nullptr)
      refuse_loaded("console_error_format", options.load_path, kStatusNotADocument);
    if (options.check_validation && !document->checksum_valid())
      refuse_loaded("console_error_genuine", options.load_path, kStatusNotGenuine);
    try {
      // A loaded document may hold values no rendering can show.
      base::Wrap(std::cout) << document->to_text(false, false);
    } catch (...) {
      document->release();
      throw;
    }
  } else {
    document = run_console_command(options);
    if (document == nullptr) return kStatusOk;
  }
  std::cout << std::endl;

  int status = kStatusOk;
  if (!options.load || options.upload_mode == kUploadAlways) {
    if (options.upload_mode == kUploadAsk) options.upload_mode = ask_upload();
    if (options.upload_mode == kUploadAlways && !upload(options, document)) status = kStatusFailed;
  }
  if (!write_outputs(options, document)) status = kStatusFailed;
  document->release();
  return status;
}

int worker_main(int argc, char** argv) {
  try {
    int status = console_main(argc, argv);
    shutdown_runtime();
    return status;
  } catch (const std::exception& e) {
    std::string text;
    try {
      text = message("console_exception", e.what());
    } catch (const std::exception&) {
    }
    // Without the message table the key comes back as it is: keep the
    // exception's own text visible.
    if (text.empty() || text == "console_exception") text = std::string("Error: ") + e.what();
    LOG(ERROR) << text << "\n";
    shutdown_runtime();
    return kStatusFailed;
  }
}

}  // namespace console
