// The process-wide log: each record is a prefix, the streamed text and a
// newline, written by the thread that ends it to standard error, a log file
// or both.
#pragma once

#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

namespace logging {

enum : int {
  LOG_INFO = 0,
  LOG_WARNING = 1,
  LOG_ERROR = 2,
  LOG_ERROR_REPORT = 3,
  LOG_FATAL = 4,
};
constexpr int kLogNumSeverities = 5;

enum LoggingDestination : int {
  // ERROR and above reach standard error whatever the destination.
  LOG_NONE = 0,
  LOG_ONLY_TO_FILE = 1,
  LOG_ONLY_TO_SYSTEM_DEBUG_LOG = 2,  // every record to standard error
  LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG = 3,
};

// The severity's name in the prefix; "ERROR" outside 0..4.
const char* severity_name(int severity);

// `severity`, or LOG_ERROR outside 0..4: such a value has no name to print.
int normalize_severity(int severity);

// Records below `level` are dropped.
void SetMinLogLevel(int level);
int GetMinLogLevel();

// The optional prefix items; by default only the timestamp.
void SetLogItems(bool enable_process_id, bool enable_thread_id,
                 bool enable_timestamp, bool enable_tickcount);

// Closes the log file and sets the destination. For a destination with a
// file, `file` (null: "debug.log") is opened for appending at once; if that
// fails, each record tries again.
void InitLogging(const char* file, LoggingDestination destination);
LoggingDestination GetLoggingDestination();

// Closes the log file if it is open; the next record opens it again.
void CloseLogFile();

// Opens the log file unless it is open; true when it is open afterwards or
// the destination has no file.
bool InitializeLogFileHandle();

// fclose.
void CloseFile(FILE* file);

// A non-empty text and a newline to standard error, flushed; nothing for "".
void DisplayDebugMessage(const std::string& text);

int CurrentProcessId();
// The kernel's thread id (gettid).
long CurrentThreadId();
// The monotonic clock in microseconds.
long TickCount();

// What a prefix shows; the values are taken when the record starts.
struct PrefixFields {
  bool process_id = false;
  bool thread_id = false;
  bool timestamp = true;
  bool tick_count = false;
  int pid = 0;
  long tid = 0;
  std::tm local_time{};
  long ticks = 0;
};

// A record's prefix, e.g. "[0105/090403:ERROR:file.cc(12)] ", with `file`
// cut to its base name.
std::string format_prefix(const PrefixFields& fields, int severity,
                          const char* file, int line);

// The text of a failed comparison, for the "Check failed: " constructors.
struct CheckOpString {
  explicit CheckOpString(std::string* str) : str_(str) {}
  std::string* str_;
};

// One record: the constructor writes the prefix, the destructor sends the
// record to its destinations. Any thread may log; file writes are serialised,
// one whole record at a time. FATAL returns like any other severity.
class LogMessage {
 public:
  LogMessage(const char* file, int line);
  LogMessage(const char* file, int line, int severity);
  LogMessage(const char* file, int line, int severity, int counter);
  LogMessage(const char* file, int line, const CheckOpString& result);
  LogMessage(const char* file, int line, int severity, const CheckOpString& result);
  ~LogMessage();

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  void init(const char* file, int line);

  int severity_;
  std::ostringstream stream_;
};

}  // namespace logging

// LOG(ERROR) << "text": one record at that severity.
#define LOG(severity) \
  ::logging::LogMessage(__FILE__, __LINE__, ::logging::LOG_##severity).stream()
