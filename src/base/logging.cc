/*
 * Builds each log record in a LogMessage's own stream: the constructor writes the prefix, callers
 * append text through stream(), and the destructor filters by severity and writes the finished
 * line. Settings, file name and file handle are process-wide, and the handle is opened, written
 * and closed with log_file_lock() held. Prefix settings are read at construction but the minimum
 * level and destination at destruction, so a change in between alters where a record goes, not how
 * it begins.
 */
#include "base/logging.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <iomanip>
#include <mutex>

namespace logging {
namespace {

// Indexed by severity value, so the order must follow the LOG_ constants: entry 2 is LOG_ERROR's
// name.
const char* const kSeverityNames[kLogNumSeverities] = {
    "INFO", "WARNING", "ERROR", "ERROR_REPORT", "FATAL"};

// Settings are plain variables: they are set during start-up, before any
// other thread exists.
int g_min_log_level = 0;
LoggingDestination g_destination = LOG_ONLY_TO_SYSTEM_DEBUG_LOG;
bool g_log_process_id = false;
bool g_log_thread_id = false;
bool g_log_timestamp = true;
bool g_log_tickcount = false;

// Created on first need and never freed, so records written during static
// destruction still find them.
std::string* g_log_file_name = nullptr;
FILE* g_log_file = nullptr;
std::mutex& log_file_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void ensure_log_file_name() {
  if (g_log_file_name == nullptr) g_log_file_name = new std::string("debug.log");
}

// The open log file, opened for appending if it is not; null when it cannot
// be opened. The caller holds log_file_lock(): threads that write their first
// records at once would otherwise each open a handle and leak all but one.
FILE* open_log_file_locked() {
  if (g_log_file == nullptr) {
    ensure_log_file_name();
    g_log_file = fopen(g_log_file_name->c_str(), "a");
  }
  return g_log_file;
}

// The caller holds log_file_lock().
void close_log_file_locked() {
  if (g_log_file == nullptr) return;
  CloseFile(g_log_file);
  // The null marks the file as closed; with a stale pointer the next record would write to a
  // closed stream.
  g_log_file = nullptr;
}

bool writes_file(LoggingDestination destination) {
  return destination == LOG_ONLY_TO_FILE ||
         destination == LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG;
}

}  // namespace

// Keeps the index into kSeverityNames in range: -1 and 5 both become 2.
int normalize_severity(int severity) {
  return severity >= 0 && severity < kLogNumSeverities ? severity : LOG_ERROR;
}

const char* severity_name(int severity) {
  return kSeverityNames[normalize_severity(severity)];
}

void SetMinLogLevel(int level) { g_min_log_level = level; }
int GetMinLogLevel() { return g_min_log_level; }

void SetLogItems(bool enable_process_id, bool enable_thread_id,
                 bool enable_timestamp, bool enable_tickcount) {
  g_log_process_id = enable_process_id;
  g_log_thread_id = enable_thread_id;
  g_log_timestamp = enable_timestamp;
  g_log_tickcount = enable_tickcount;
}

void InitLogging(const char* file, LoggingDestination destination) {
  std::lock_guard<std::mutex> hold(log_file_lock());
  // Closing comes first because open_log_file_locked() returns a handle that is already open, so
  // the new name would otherwise have no effect.
  close_log_file_locked();
  g_destination = destination;
  if (!writes_file(destination)) return;
  ensure_log_file_name();
  *g_log_file_name = file != nullptr ? file : "debug.log";
  open_log_file_locked();
}

LoggingDestination GetLoggingDestination() { return g_destination; }

void CloseLogFile() {
  std::lock_guard<std::mutex> hold(log_file_lock());
  close_log_file_locked();
}

bool InitializeLogFileHandle() {
  std::lock_guard<std::mutex> hold(log_file_lock());
  if (g_log_file != nullptr) return true;
  ensure_log_file_name();
  if (!writes_file(g_destination)) return true;
  return open_log_file_locked() != nullptr;
}

void CloseFile(FILE* file) { fclose(file); }

void DisplayDebugMessage(const std::string& text) {
  if (text.empty()) return;
  // The text is an argument, not the format, so percent signs in it print as they are.
  fprintf(stderr, "%s\n", text.c_str());
  fflush(stderr);
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

long CurrentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

long TickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and nanoseconds both become microseconds: 2 s and 500000 ns give 2000000 + 500 =
  // 2000500.
  return static_cast<long>(ts.tv_sec) * 1000000L + ts.tv_nsec / 1000L;
}

namespace {

void write_prefix(std::ostream& out, const PrefixFields& fields, int severity,
                  const char* file, int line) {
  out << '[';
  if (fields.process_id) out << fields.pid << ':';
  if (fields.thread_id) out << fields.tid << ':';
  if (fields.timestamp) {
    // The fill stays '0' for the rest of the record.
    const std::tm& t = fields.local_time;
    // tm_mon counts from 0, hence the added 1; setw covers only the next item, so each number sets
    // it again. 5 January, 09:04:03 gives "0105/090403:".
    out << std::setfill('0') << std::setw(2) << 1 + t.tm_mon << std::setw(2)
        << t.tm_mday << '/' << std::setw(2) << t.tm_hour << std::setw(2)
        << t.tm_min << std::setw(2) << t.tm_sec << ':';
  }
  if (fields.tick_count) out << fields.ticks << ':';
  out << severity_name(severity) << ':';
  // A std::string must not be built from a null pointer, so a null file becomes an empty name.
  std::string path(file != nullptr ? file : "");
  std::string::size_type slash = path.find_last_of('/');
  // For "src/a.cc" the slash is at 3, so four characters go and "a.cc" remains.
  if (slash != std::string::npos) path.erase(0, slash + 1);
  out << path << '(' << line << ")] ";
}

}  // namespace

// Uses only its arguments, not the global settings, so equal input gives equal text.
std::string format_prefix(const PrefixFields& fields, int severity,
                          const char* file, int line) {
  std::ostringstream out;
  write_prefix(out, fields, severity, file, line);
  return out.str();
}

LogMessage::LogMessage(const char* file, int line) : severity_(LOG_INFO) {
  init(file, line);
}

LogMessage::LogMessage(const char* file, int line, int severity)
    : severity_(normalize_severity(severity)) {
  // init prints severity_, which the initialiser list has already set and brought into range.
  init(file, line);
}

LogMessage::LogMessage(const char* file, int line, int severity, int /*counter*/)
    : severity_(normalize_severity(severity)) {
  init(file, line);
}

LogMessage::LogMessage(const char* file, int line, const CheckOpString& result)
    : severity_(LOG_FATAL) {
  init(file, line);
  // str_ is dereferenced without a test, so it must point to a live string; the text is copied
  // into the stream.
  stream_ << "Check failed: " << *result.str_;
}

LogMessage::LogMessage(const char* file, int line, int severity,
                       const CheckOpString& result)
    : severity_(normalize_severity(severity)) {
  init(file, line);
  stream_ << "Check failed: " << *result.str_;
}

void LogMessage::init(const char* file, int line) {
  PrefixFields fields;
  fields.process_id = g_log_process_id;
  fields.thread_id = g_log_thread_id;
  fields.timestamp = g_log_timestamp;
  fields.tick_count = g_log_tickcount;
  // Values are fetched only for enabled items, so a disabled one costs no call.
  if (fields.process_id) fields.pid = CurrentProcessId();
  if (fields.thread_id) fields.tid = CurrentThreadId();
  if (fields.timestamp) {
    time_t now = time(nullptr);
    // localtime_r fills this record's own struct, where localtime would share one buffer between
    // threads.
    localtime_r(&now, &fields.local_time);
  }
  if (fields.tick_count) fields.ticks = TickCount();
  write_prefix(stream_, fields, severity_, file, line);
}

LogMessage::~LogMessage() {
  // The level is tested only here, so a dropped record has still built its prefix and text. With
  // level 2, INFO and WARNING stop here.
  if (severity_ < g_min_log_level) return;
  std::string text = stream_.str();
  text.push_back('\n');

  if (g_destination == LOG_ONLY_TO_SYSTEM_DEBUG_LOG ||
      g_destination == LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG ||
      severity_ >= LOG_ERROR) {
    // The whole line goes out in one call, which keeps records from different threads from mixing
    // within it.
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
  }

  if (writes_file(g_destination)) {
    // A file that cannot be opened is skipped; the next record tries again.
    std::lock_guard<std::mutex> hold(log_file_lock());
    if (FILE* file = open_log_file_locked()) {
      // The lock is held until the flush is done, so another thread cannot close the handle in the
      // middle of a record.
      fwrite(text.data(), 1, text.size(), file);
      fflush(file);
    }
  }

  if (severity_ == LOG_ERROR_REPORT) {
    // DisplayDebugMessage adds a newline itself, so the one appended above is taken off.
    text.pop_back();
    DisplayDebugMessage(text);
  }
}

}  // namespace logging
