// The worker's spine: one invocation from the raw command line to its exit
// status, and the small output helpers the commands share.
#pragma once

#include <string>

namespace console {

// Exit statuses (the low 8 bits of these values).
constexpr int kStatusOk = 0;
constexpr int kStatusFailed = -1;        // 255
constexpr int kStatusNotGenuine = -2;    // 254: a loaded result failed its checksum
constexpr int kStatusNotADocument = -3;  // 253: a loaded file is not a result

// Loads the base archive, parses the options and then, in order: language,
// help, version, runtime set-up, banner and low-memory warning (unless
// quiet), --system-uuid, the check of every output path and --browser
// (a failure ends with 255 before anything runs), --load or the command, the upload question and the
// upload, then the save and every export. A failed upload, save or export is
// reported and the remaining outputs are still written; the status is then
// 255. Ends the process itself for usage, --version and the --load errors.
int console_main(int argc, char** argv);

// The process entry point: console_main, with any std::exception reported
// as "console_exception" in an ERROR log line and status 255.
int worker_main(int argc, char** argv);

// "Veltrix 7.0.0 : <address>" and an empty line on standard output, once per
// process.
void print_banner();

// Replaces `path` with `text` unchanged, whole (see replace_file). False,
// after "console_error_write" with the path and the reason on standard
// error, when it cannot be written; an earlier file is then left as it was.
bool write_text_file(const std::string& text, const std::string& path);

}  // namespace console
