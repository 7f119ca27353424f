// One process-wide log: records are written synchronously, as a fixed prefix,
// the streamed text and a newline, to standard error and/or a log file.
#pragma once

#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

namespace logging {

// Severities. A record below the minimum level is dropped.
enum : int {
  LOG_INFO = 0,
  LOG_WARNING = 1,
  LOG_ERROR = 2,
  LOG_ERROR_REPORT = 3,
  LOG_FATAL = 4,
};
constexpr int kLogNumSeverities = 5;

enum LoggingDestination : int {
  LOG_NONE = 0,                  // no file; stderr only for ERROR and above
  LOG_ONLY_TO_FILE = 1,          // the file; stderr only for ERROR and above
  LOG_ONLY_TO_SYSTEM_DEBUG_LOG = 2,  // stderr for every record
  LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG = 3,
};

// The name printed for a severity; a severity outside 0..4 is printed as
// ERROR, since it has no name of its own.
const char* severity_name(int severity);

// Severities outside 0..4 are treated as ERROR (2) everywhere.
int normalize_severity(int severity);

void SetMinLogLevel(int level);
int GetMinLogLevel();

// Chooses the optional prefix items. Only the timestamp is on by default.
void SetLogItems(bool enable_process_id, bool enable_thread_id,
                 bool enable_timestamp, bool enable_tickcount);

// Sets the destination; for destinations 1 and 3 also the log file name
// (opened for appending at once; a failed open is retried by each record).
void InitLogging(const char* file, LoggingDestination destination);
LoggingDestination GetLoggingDestination();

// Closes the log file if it is open.
void CloseLogFile();

// True when the log file is open or the destination writes no file;
// otherwise opens the file ("debug.log" unless named) and reports success.
bool InitializeLogFileHandle();

void CloseFile(FILE* file);

// Prints a non-empty text and a newline to standard error, then flushes.
void DisplayDebugMessage(const std::string& text);

int CurrentProcessId();
long CurrentThreadId();
// Monotonic clock in microseconds.
long TickCount();

// The items a prefix is made of; `local_time` is the broken-down local time.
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

// The prefix of a record, e.g. "[0105/090403:ERROR:file.cc(12)] ". The file
// is reduced to the text after its last '/'. Pure, for tests.
std::string format_prefix(const PrefixFields& fields, int severity,
                          const char* file, int line);

// Describes a failed comparison for the "Check failed: " constructors.
struct CheckOpString {
  explicit CheckOpString(std::string* str) : str_(str) {}
  std::string* str_;
};

// One record. The constructor writes the prefix; the destructor writes the
// record to its destinations. FATAL does not end the program.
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

// LOG(ERROR) << "text"; writes one record at the given severity.
#define LOG(severity) \
  ::logging::LogMessage(__FILE__, __LINE__, ::logging::LOG_##severity).stream()
