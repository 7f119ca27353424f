/*
 * Tests how PathService answers numeric keys, how overriding one key moves the keys derived from
 * it, and what happens when the executable is unknown. Key 6 is the executable, key 1 is its
 * directory, and keys 2 and 4 follow key 1 unless overridden themselves. Overrides are static
 * state shared by the process, so the fixture clears them around each test. The lower-level
 * path_provider and read_link are called directly to check that failure leaves their output alone.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/path_service.h"

namespace base {
namespace {

class PathServiceTest : public testing::Test {
 protected:
  // Clearing before as well as after keeps a test independent of overrides set outside this
  // fixture.
  void SetUp() override { PathService::clear_overrides(); }
  void TearDown() override { PathService::clear_overrides(); }

  static std::string running_executable() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
  }
};

TEST_F(PathServiceTest, KeysFollowTheRunningExecutable) {
  const std::string exe = running_executable();
  const std::string dir = std::filesystem::path(exe).parent_path().string();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(PathService::get(PathService::kFileExe).value(), exe);
  EXPECT_EQ(PathService::get(6).value(), exe);
  for (const int key : {1, 2, 4}) {
    SCOPED_TRACE(testing::Message() << "key " << key);
    EXPECT_EQ(PathService::get(key).value(), dir);
  }
}

TEST_F(PathServiceTest, OtherKeysAreTempOrEmpty) {
  const struct {
    int key;
    const char* path;
  } cases[] = {{5, "/tmp"}, {0, ""}, {3, ""}, {7, ""}, {-1, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key);
    EXPECT_EQ(PathService::get(c.key).value(), c.path);
  }
}

// The directory keys are worked out from the overridden executable: /x/y/z gives /x/y, though
// neither path needs to exist.
TEST_F(PathServiceTest, OverrideOfExecutableMovesItsDirectories) {
  PathService::override(6, FilePath("/x/y/z"));
  EXPECT_EQ(PathService::get(6).value(), "/x/y/z");
  for (const int key : {1, 2, 4}) {
    SCOPED_TRACE(testing::Message() << "key " << key);
    EXPECT_EQ(PathService::get(key).value(), "/x/y");
  }
}

TEST_F(PathServiceTest, OverrideOfDirectoryMovesModuleAndAssetsOnly) {
  PathService::override(1, FilePath("/a"));
  EXPECT_EQ(PathService::get(1).value(), "/a");
  EXPECT_EQ(PathService::get(2).value(), "/a");
  EXPECT_EQ(PathService::get(4).value(), "/a");
  // Derivation runs one way only: moving the directory does not move the executable.
  EXPECT_EQ(PathService::get(6).value(), running_executable());

  // A later override replaces the earlier one; one key does not move another
  // that it is not the source of.
  PathService::override(1, FilePath("/b"));
  PathService::override(4, FilePath("/c"));
  EXPECT_EQ(PathService::get(1).value(), "/b");
  EXPECT_EQ(PathService::get(2).value(), "/b");
  EXPECT_EQ(PathService::get(4).value(), "/c");
}

TEST_F(PathServiceTest, UnknownExecutableFallsBackToCurrentDirectoryWithWarning) {
  // An empty key 6 is what an unreadable /proc/self/exe produces.
  PathService::override(6, FilePath(""));
  // The logger is set up so that a WARNING reaches standard error. The old level and destination
  // are put back before the expectations run.
  const auto old_destination = logging::GetLoggingDestination();
  const int old_level = logging::GetMinLogLevel();
  logging::InitLogging(nullptr, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG);
  logging::SetMinLogLevel(logging::LOG_INFO);

  testing::internal::CaptureStderr();
  const FilePath dir = PathService::get(4);
  const std::string log = testing::internal::GetCapturedStderr();
  logging::SetMinLogLevel(old_level);
  logging::InitLogging(nullptr, old_destination);

  EXPECT_EQ(dir.value(), ".");
  size_t warnings = 0;
  for (size_t at = log.find("WARNING:"); at != std::string::npos;
       at = log.find("WARNING:", at + 1)) {
    ++warnings;
  }
  // Key 4 is reached through other keys, yet the fallback must be reported only once.
  EXPECT_EQ(warnings, 1u) << log;
}

TEST_F(PathServiceTest, ProviderLeavesOutUntouchedWhenItCannotAnswer) {
  // Keys 1, 2 and 4 are refused here although PathService::get answers them, because the provider
  // itself does not derive directories.
  for (const int key : {1, 2, 4, 0, 7, -1}) {
    SCOPED_TRACE(testing::Message() << "key " << key);
    // A non-empty marker shows whether a failed call wrote to or cleared its output.
    FilePath out("keep");
    EXPECT_FALSE(path_provider(key, &out));
    EXPECT_EQ(out.value(), "keep");
  }
  FilePath out("keep");
  EXPECT_FALSE(detail::read_link("/nonexistent/link", &out));
  EXPECT_FALSE(detail::read_link("/tmp", &out));  // not a link
  EXPECT_EQ(out.value(), "keep");
}

TEST_F(PathServiceTest, ReadLinkGivesExactlyTheTarget) {
  char pattern[] = "/tmp/path_service_test_XXXXXX";
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string link = std::string(pattern) + "/link";
  // Relative and dangling: the text itself is wanted, not a resolved path.
  ASSERT_EQ(::symlink("some/../target.bin", link.c_str()), 0);

  FilePath out;
  EXPECT_TRUE(detail::read_link(link.c_str(), &out));
  EXPECT_EQ(out.value(), "some/../target.bin");
  // Removing the tree deletes the link itself and does not follow it.
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace base
