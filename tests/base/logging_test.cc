/*
 * Checks the logging module by its output: records are emitted under a chosen level, prefix and
 * destination, and what reached standard error or a log file is compared with the expected text or
 * count. Those settings are process-wide, so the fixture puts a common state back after each test
 * for the next one to start from. The prefix formatter is also tested on its own with fixed
 * fields, which lets other tests look for marker words and ignore the time.
 */
#include "base/logging.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts matches that do not overlap, since the search resumes after the whole match. The needle
// must not be empty, or the position would never advance.
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

// A file that cannot be opened reads as an empty string, so it shows up as a count of 0 rather
// than as an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Descriptors of this process that are open on `path`.
int open_handles_on(const std::string& path) {
  // The links in /proc/self/fd hold resolved paths, so the target has to be resolved too.
  // canonical() throws if the file does not exist, so call this only once the file has been
  // created.
  const std::filesystem::path target = std::filesystem::canonical(path);
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    // A link that cannot be read gives an empty path, which never equals the target, so such a
    // descriptor is skipped instead of ending the scan.
    if (std::filesystem::read_symlink(entry.path(), ignored) == target) ++n;
  }
  return n;
}

class LoggingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    logging::SetMinLogLevel(0);
    // One item stays on. The CheckOpString test searches for ":FATAL:", with a colon in front, and
    // so needs an item before the severity.
    logging::SetLogItems(false, false, true, false);
    logging::InitLogging(nullptr, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG);
  }
};

std::tm fifth_of_january() {
  std::tm t{};
  // tm_mon counts from 0, so month 0 and day 5 print as 0105. The year is left unset because the
  // prefix does not show it.
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 4;
  t.tm_sec = 3;
  return t;
}

TEST_F(LoggingTest, PrefixFormatsItemsInOrder) {
  logging::PrefixFields all;
  all.process_id = all.thread_id = all.tick_count = true;
  all.pid = 41;
  all.tid = 42;
  all.ticks = 123456;
  all.local_time = fifth_of_january();

  logging::PrefixFields stamp;
  stamp.local_time = fifth_of_january();

  logging::PrefixFields bare;
  // The timestamp is on by default, as `stamp` shows by printing one without asking for it, so the
  // bare case has to switch it off.
  bare.timestamp = false;

  struct Case {
    logging::PrefixFields fields;
    int severity;
    const char* file;
    const char* expected;
  } cases[] = {
      {stamp, logging::LOG_ERROR, "src/base/file.cc", "[0105/090403:ERROR:file.cc(12)] "},
      {stamp, logging::LOG_INFO, "plain.cc", "[0105/090403:INFO:plain.cc(12)] "},
      {all, logging::LOG_WARNING, "a/b.cc", "[41:42:0105/090403:123456:WARNING:b.cc(12)] "},
      {bare, logging::LOG_ERROR_REPORT, "x/", "[ERROR_REPORT:(12)] "},
      {bare, logging::LOG_FATAL, "f.cc", "[FATAL:f.cc(12)] "},
      // A severity without a name is written as ERROR.
      {bare, 7, "f.cc", "[ERROR:f.cc(12)] "},
      {bare, -1, "f.cc", "[ERROR:f.cc(12)] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(logging::format_prefix(c.fields, c.severity, c.file, 12), c.expected);
  }
}

// A record whose severity is below the level is dropped: level 2 drops WARNING and level 3 drops
// ERROR. Among those that pass, LOG_NONE silences WARNING but not ERROR. The LOG_FATAL row also
// requires that a fatal record returns to its caller, or the loop could not go on.
TEST_F(LoggingTest, LevelAndDestinationDecideWhatReachesStandardError) {
  struct Case {
    int level;
    logging::LoggingDestination destination;
    int severity;
    int copies_on_stderr;
  } cases[] = {
      {2, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG, logging::LOG_INFO, 0},
      {2, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG, logging::LOG_WARNING, 0},
      {2, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG, logging::LOG_ERROR, 1},
      // Written once by the record and once more through DisplayDebugMessage.
      {2, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG, logging::LOG_ERROR_REPORT, 2},
      {2, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG, logging::LOG_FATAL, 1},
      {0, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG, logging::LOG_INFO, 1},
      {0, logging::LOG_NONE, logging::LOG_WARNING, 0},
      {0, logging::LOG_NONE, logging::LOG_ERROR, 1},
      {3, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG, logging::LOG_ERROR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << " destination "
                                      << c.destination << " severity " << c.severity);
    logging::SetMinLogLevel(c.level);
    logging::InitLogging(nullptr, c.destination);
    ::testing::internal::CaptureStderr();
    // The temporary dies at the end of this statement, so the record is complete before the
    // capture is read.
    logging::LogMessage("src/x.cc", 5, c.severity).stream() << "the-message";
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "the-message"), c.copies_on_stderr) << err;
  }
}

// The expected text uses __LINE__ - 2, so the LOG statement must stay exactly two lines above the
// expectation. Even a comment added between them breaks the test. The newline inside the text must
// come through unchanged, with one more added at the end.
TEST_F(LoggingTest, RecordIsPrefixTextAndNewline) {
  logging::SetLogItems(false, false, false, false);
  ::testing::internal::CaptureStderr();
  { LOG(WARNING) << "two\nlines"; }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[WARNING:logging_test.cc(" + std::to_string(__LINE__ - 2) + ")] two\nlines\n");
}

TEST_F(LoggingTest, FileDestinationAppendsWarningsButKeepsThemOffStandardError) {
  char dir_template[] = "/tmp/veltrix-logging-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string path = std::string(dir_template) + "/test.log";

  logging::InitLogging(path.c_str(), logging::LOG_ONLY_TO_FILE);
  ::testing::internal::CaptureStderr();
  LOG(WARNING) << "to-file-only";
  LOG(ERROR) << "to-both";
  std::string err = ::testing::internal::GetCapturedStderr();
  logging::CloseLogFile();

  std::string file = read_file(path);
  EXPECT_EQ(count_of(file, "to-file-only"), 1);
  EXPECT_EQ(count_of(file, "to-both"), 1);
  EXPECT_EQ(count_of(err, "to-file-only"), 0);
  EXPECT_EQ(count_of(err, "to-both"), 1);
  unlink(path.c_str());
  // rmdir removes only an empty directory, so the log file has to be unlinked first.
  rmdir(dir_template);
}

TEST_F(LoggingTest, ThreadsWritingTheirFirstRecordsAtOnceShareOneFileHandle) {
  char dir_template[] = "/tmp/veltrix-logging-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/threads.log";
  constexpr int kRounds = 50, kThreads = 16, kRecords = 4;

  logging::SetLogItems(false, false, false, false);
  logging::InitLogging(path.c_str(), logging::LOG_ONLY_TO_FILE);
  for (int round = 0; round < kRounds; ++round) {
    // Closed, so the threads' first records race to open the file.
    logging::CloseLogFile();
    // A latch can be used only once, so each round needs its own. Its count equals the number of
    // threads, so none logs until all have arrived.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&start, round, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kRecords; ++i)
          logging::LogMessage("t.cc", 1, logging::LOG_INFO).stream()
              << "record " << round << " " << t << " " << i;
      });
    }
    // Joining here keeps the latch alive while threads use it, and keeps the next round's close
    // from running beside their writes.
    for (std::thread& thread : threads) thread.join();
  }
  // Checked while the last round's handle is still open. If two threads had both opened the file
  // in some round, the extra descriptor would remain and the count would exceed 1.
  EXPECT_EQ(open_handles_on(path), 1);
  logging::CloseLogFile();

  // Every record once, as a whole line.
  std::map<std::string, int> lines;
  std::istringstream file(read_file(path));
  for (std::string line; std::getline(file, line);) ++lines[line];
  // 50 rounds of 16 threads with 4 records make 3200 distinct lines. Torn or merged lines would
  // add or remove keys. This must run before the loop below, because lines[line] inserts an entry
  // for each missing line.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kRounds * kThreads * kRecords));
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kRecords; ++i) {
        const std::string line = "[INFO:t.cc(1)] record " + std::to_string(round) + " " +
                                 std::to_string(t) + " " + std::to_string(i);
        // Only the first five mismatches are printed in detail, but `wrong` goes on counting them
        // all.
        if (lines[line] != 1 && ++wrong <= 5) ADD_FAILURE() << lines[line] << " times: " << line;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  unlink(path.c_str());
  rmdir(dir_template);
}

// When the file cannot be opened, a WARNING is dropped rather than sent to standard error, while
// an ERROR still appears there.
TEST_F(LoggingTest, UnopenableLogFileStillLetsErrorsThrough) {
  logging::InitLogging("/nonexistent-veltrix-dir/sub/test.log", logging::LOG_ONLY_TO_FILE);
  EXPECT_FALSE(logging::InitializeLogFileHandle());
  ::testing::internal::CaptureStderr();
  LOG(WARNING) << "lost";
  LOG(ERROR) << "shown";
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "lost"), 0);
  EXPECT_EQ(count_of(err, "shown"), 1);
}

TEST_F(LoggingTest, CheckOpStringRecordsAreFatalAndReturn) {
  // This string is a local variable, so the log message may read it through the pointer but must
  // not delete it.
  std::string what = "a == b (1 vs. 2)";
  ::testing::internal::CaptureStderr();
  { logging::LogMessage("src/y.cc", 9, logging::CheckOpString(&what)); }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(":FATAL:y.cc(9)] Check failed: a == b (1 vs. 2)\n"), std::string::npos) << err;
}

}  // namespace
