/*
 * Checks how result files are read, how output paths are judged and how a file is replaced. Each
 * test works in its own temporary directory and compares the reported problem with the string
 * table's text or the system's error text. Directory listings taken after the calls show whether
 * anything was left behind. The failing write depends on a process-wide file size limit, held only
 * for the scope that needs it.
 */
#include "interface/console/result_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../launcher/temp_directory.h"
#include "base/string_table.h"

namespace console {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;

std::string message(const std::string& key, const std::string& arg1,
                    const std::string& arg2 = "") {
  return base::StringTable::instance()->get_string(key, arg1, arg2, "", "");
}

// Sorted because directory_iterator gives no fixed order. Dot files are listed too, so a hidden
// temporary would also show up.
std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes past `bytes` fail with EFBIG instead of raising SIGXFSZ, for the
// scope's life: a full disk, without needing one.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, so no write can meet the limit while SIGXFSZ
  // still ends the process. Only the soft limit is lowered, which lets the destructor raise it
  // again without privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  // Reverse order of the constructor: the limit is lifted before the old signal handler returns.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST(ResultFilesTest, LoadRefusesWhatCannotBeAResultBeforeReadingIt) {
  TempDirectory dir;
  const std::string missing = (dir.path() / "missing.json").string();
  const std::string directory = dir.path().string();
  const std::string fifo = (dir.path() / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would hang
  const std::string huge = (dir.path() / "huge.json").string();
  {
    int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kMaxResultFileBytes + 1), 0);  // sparse: costs no disk
    ::close(fd);
  }
  const std::string limit = std::to_string(kMaxResultFileBytes);
  // Each path needs its own message. A read of /dev/zero would never reach an end, so the kind of
  // file has to be settled before its content.
  const struct {
    std::string path;
    std::string problem;
  } cases[] = {
      {missing, message("console_error_load_missing", missing)},
      {directory, message("console_error_load_directory", directory)},
      {fifo, message("console_error_load_special", fifo)},
      {"/dev/zero", message("console_error_load_special", "/dev/zero")},
      {huge, message("console_error_load_size", huge, limit)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text = "left";
    std::string problem;
    EXPECT_FALSE(read_result_file(c.path, text, problem));
    EXPECT_EQ(problem, c.problem);
  }
  // The cases above take their expected text from the same table as the code, so one literal pins
  // the actual wording.
  EXPECT_EQ(message("console_error_load_missing", "r.json"), "\"r.json\" was not found.");

  // Exactly the limit is still read.
  ASSERT_EQ(truncate(huge.c_str(), kMaxResultFileBytes), 0);
  std::string text;
  std::string problem;
  EXPECT_TRUE(read_result_file(huge, text, problem)) << problem;
  EXPECT_EQ(text.size(), kMaxResultFileBytes);
}

TEST(ResultFilesTest, OutputPathsAreCheckedWithoutCreatingAnything) {
  TempDirectory dir;
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // checks.
  std::ofstream(dir.path() / "file") << "x";
  const struct {
    std::string path;
    std::string problem;
  } cases[] = {
      {(dir.path() / "r.json").string(), ""},
      {(dir.path() / "file").string(), ""},  // replaced later, whole
      {(dir.path() / "no" / "r.json").string(), std::strerror(ENOENT)},
      {(dir.path() / "file" / "r.json").string(), std::strerror(ENOTDIR)},
      {dir.path().string(), std::strerror(EISDIR)},
      {"", std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(output_path_problem(c.path), c.problem);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file"});
}

TEST(ResultFilesTest, AFailedWriteLeavesTheEarlierFileWholeAndNoTemporary) {
  TempDirectory dir;
  const fs::path target = dir.path() / "r.json";
  std::string problem;
  ASSERT_TRUE(replace_file("earlier result\n", target.string(), problem)) << problem;
  // A mode that a newly created file would not normally get, so the later check can tell kept
  // permissions from default ones.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);

  const std::string big(64 << 10, 'x');
  {
    // 64 KiB against a limit of 4096 bytes, so the write breaks off after it has begun. The inner
    // scope ends the limit before the second write of the same data.
    FileSizeLimit limit(4096);
    EXPECT_FALSE(replace_file(big, target.string(), problem));
  }
  EXPECT_EQ(problem, std::strerror(EFBIG));
  EXPECT_EQ(read_file(target), "earlier result\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"r.json"});

  // A write that succeeds replaces the file whole and keeps its permissions.
  ASSERT_TRUE(replace_file(big, target.string(), problem)) << problem;
  EXPECT_EQ(read_file(target), big);
  struct stat status {};
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"r.json"});

  // Into a directory that does not exist: refused, nothing made.
  EXPECT_FALSE(replace_file("x", (dir.path() / "no" / "r.json").string(), problem));
  EXPECT_EQ(problem, std::strerror(ENOENT));
}

}  // namespace
}  // namespace console
