// The launcher: starts the worker program built for one processor
// architecture with the user's arguments and ends with its exit status.

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/string_table.h"
#include "base/wrap.h"
#include "launcher/architecture.h"
#include "launcher/launcher_arguments.h"
#include "launcher/process_posix.h"

namespace {

constexpr char kArchiveName[] = "veltrix.kvrx";
constexpr char kWorkerPrefix[] = "veltrix_";

// The text of `key` with its parameters as $1, $2 and $3, and a line break,
// word-wrapped.
void write_message(std::ostream& target, const std::string& key, const std::string& first,
                   const std::string& second = "", const std::string& third = "") {
  base::Wrap(target) << base::StringTable::instance()->get_string(key, first, second, third, "")
                     << std::endl;
}

int run(int argc, char** argv) {
  logging::SetMinLogLevel(logging::LOG_ERROR);

  try {
    base::AssetManager::instance()->load_archive(kArchiveName);
  } catch (const std::exception& error) {
    // The message texts live in that archive, so this message cannot.
    base::Wrap(std::cerr) << "The launcher could not load its resource archive \""
                          << kArchiveName << "\" from "
                          << base::PathService::get(base::PathService::kDirExe).value()
                          << ": " << error.what() << std::endl;
    return -1;
  }

  launcher::LauncherArguments arguments = launcher::parse_launcher_arguments(argc, argv);
  if (arguments.missing_architecture_value) {
    // The Wrap writes when destroyed, which exit would skip: it is a
    // temporary that is gone before exit runs.
    write_message(std::cerr, "console_error_missing_arch_argument", "");
    std::exit(-1);
  }

  const std::string architecture = arguments.architecture.value_or(
      launcher::architecture_name(launcher::default_architecture()));
  const std::string worker_name = kWorkerPrefix + architecture;
  const base::FilePath worker = base::PathService::get(base::PathService::kDirExe)
                                    .append(base::FilePath(worker_name));
  if (!worker.exists()) {
    write_message(std::cerr, "error_console_arch", architecture);
    return -1;
  }

  arguments.command_line.set_program(worker.value());
  launcher::Process process;
  if (!process.launch(arguments.command_line)) {
    write_message(std::cerr, "error_console_launch", architecture);
  }
  process.wait();
  // Exit statuses alone hide these: 127 is also a status a program may
  // choose, and a signal leaves only 255.
  if (process.exec_error() != 0) {
    write_message(std::cerr, "error_console_exec", worker_name,
                  std::strerror(process.exec_error()));
  } else if (process.term_signal() != 0) {
    write_message(std::cerr, "error_console_signal", worker_name,
                  std::to_string(process.term_signal()), strsignal(process.term_signal()));
  }
  return process.exit_code();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    // Anything else escaping (a damaged message table) still ends with the
    // launcher's failure status, never an abort.
    base::Wrap(std::cerr) << error.what() << std::endl;
    return -1;
  }
}
