/*
 * Tests the working-set measurement, which counts the present pages of a process whose idle bit is
 * clear, against a fake proc and sysfs tree. The fixture writes a maps file, a page map and an
 * idle bitmap that agree with each other: an address range leads to a page-map entry, its frame
 * number to one bit of the bitmap. Tests then mark pages idle, edit or remove the bitmap, and
 * compare the byte count, return code and log. Two tests at the end work without the fixture, one
 * on an empty root and one on the real process.
 */
#include "base/gadget/working_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gadget_test_support.h"

namespace base {
namespace {

using gadget_test::count_of;
using gadget_test::ScratchRoot;

// Must be a multiple of the page size, since it is divided by it to index the page map. With
// 4096-byte pages the first entry is 0x400000 / 4096 = 1024.
constexpr uint64_t kStart = 0x400000;
constexpr int kPages = 300;

// Packs the values as raw 8-byte words in host byte order, the layout used here for both the page
// map and the bitmap.
std::string words(const std::vector<uint64_t>& values) {
  std::string bytes(values.size() * 8, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// A missing file gives an empty vector, and leftover bytes short of a whole word are dropped, so
// callers must check the size before they index.
std::vector<uint64_t> read_words(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint64_t> values(bytes.size() / 8);
  std::memcpy(values.data(), bytes.data(), values.size() * 8);
  return values;
}

// A fake process: one mapping of 300 present pages whose frames 64k+5 each
// own a bitmap word, one mapping of a page with frame 0, and the kernel's
// vsyscall page far above the bound (whose page-map entry does not exist).
class WorkingSetTest : public testing::Test {
 protected:
  // Files are keyed by this test's own pid, because working_set_bytes takes a root but no pid.
  void SetUp() override {
    page_ = static_cast<uint64_t>(getpagesize());
    const std::string proc = "proc/" + std::to_string(getpid());
    const uint64_t end = kStart + kPages * page_;
    // One unmapped page separates the two mappings.
    const uint64_t absent = end + page_;
    root_.write(proc + "/maps",
                fmt_range(kStart, end) + " r-xp 00000000 08:01 42 /usr/bin/bench\n" +
                    fmt_range(absent, absent + page_) + " rw-p 00000000 00:00 0\n" +
                    "not a mapping line\n"
                    "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]\n");
    // The map ends right after the frame-0 page. With 4096-byte pages that is 1024 + 300 + 1 + 1 =
    // 1326 words, all zero, meaning not present, until the loop fills in the first mapping.
    std::vector<uint64_t> pagemap((absent + page_) / page_, 0);
    // Frame 64i + 5 lands in bitmap word i at bit 5, so no two pages share a word and a mix-up of
    // words or bits shows in the count.
    for (int i = 0; i < kPages; ++i)
      pagemap[kStart / page_ + i] = (1ull << 63) | (64ull * i + 5);  // present bit + frame
    root_.write(proc + "/pagemap", words(pagemap));
    // All bits start clear, so every present page counts as touched. The one extra word belongs to
    // no page and shows whether marking writes too far.
    root_.write(kBitmap, words(std::vector<uint64_t>(kPages + 1, 0)));
  }

  // Prints bare hexadecimal without 0x, as maps files do. The casts are needed because uint64_t
  // need not be unsigned long long, which %llx expects.
  static std::string fmt_range(uint64_t start, uint64_t end) {
    char text[64];
    std::snprintf(text, sizeof(text), "%llx-%llx", static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(end));
    return text;
  }

  std::string bitmap_path() const { return root_.path() + "/" + kBitmap; }

  static constexpr char kBitmap[] = "sys/kernel/mm/page_idle/bitmap";
  ScratchRoot root_;
  uint64_t page_ = 4096;
  // Kept for the whole test, as the tests look for log messages in the captured stderr.
  gadget_test::LogToStderr log_;
};

TEST_F(WorkingSetTest, CountsPresentPagesWhoseIdleBitIsClear) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(working_set_bytes(root_.path()), static_cast<int64_t>(kPages * page_));
  // The literal 300 * 4096 = 1228800 checks the result without relying on the fixture's own
  // arithmetic.
  if (page_ == 4096) {
    EXPECT_EQ(working_set_bytes(root_.path()), 1228800);
  }
  // Neither the frame-0 page nor the vsyscall page was looked up.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Marking fills all 64 bits of a word even though only one of them belongs to a page here, while
// counting must test exactly the page's own bit.
TEST_F(WorkingSetTest, MarkingSetsWholeWordsAndCountingReadsOneBit) {
  working_set_reset(root_.path());
  std::vector<uint64_t> bitmap = read_words(bitmap_path());
  ASSERT_EQ(bitmap.size(), static_cast<size_t>(kPages + 1));
  for (int i = 0; i < kPages; ++i) ASSERT_EQ(bitmap[i], ~0ull) << i;
  EXPECT_EQ(bitmap[kPages], 0u);  // no present page has a frame there
  EXPECT_EQ(working_set_bytes(root_.path()), 0);

  // Page 7 (frame 7*64+5) was touched; a clear neighbouring bit is not its.
  bitmap[7] &= ~(1ull << 5);
  // Page 8 owns bit 5 of this word, so clearing bit 6 must leave it idle and the total at one
  // page.
  bitmap[8] &= ~(1ull << 6);
  root_.write(kBitmap, words(bitmap));
  EXPECT_EQ(working_set_bytes(root_.path()), static_cast<int64_t>(page_));
}

// The walk still answers 0 in both modes, and the single log line shows that it does not repeat
// the error for each of the 300 pages.
TEST_F(WorkingSetTest, MissingBitmapLogsOnceAndWritesNothingToStdout) {
  std::filesystem::remove(bitmap_path());
  for (int32_t mode : {kWorkingSetCount, kWorkingSetMark}) {
    SCOPED_TRACE(mode);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(working_set_walk(getpid(), mode, root_.path()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(count_of(err, "ERROR:"), 1) << err;
    EXPECT_EQ(count_of(err, "Cannot read idlemap file"), 1) << err;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(working_set_bytes(root_.path()), 0);
  // Ends the capture and drops its text, as the loop above has already checked the message.
  testing::internal::GetCapturedStderr();
}

// A page map that cannot be opened answers 2, while an entry that cannot be read is logged but
// still answers 0. Each range spans one 4096-byte page, so one message is expected.
TEST_F(WorkingSetTest, RangeFailures) {
  const struct {
    const char* name;
    std::string pid_dir;  // relative to the root; "" keeps the fake process
    uint64_t start, end;
    int32_t answer;
    const char* message;
  } cases[] = {
      {"no page map", "proc/0", kStart, kStart + 4096, 2, "Cannot read pagemap file"},
      {"entry past the end of the page map", "", 0x7f0000000000, 0x7f0000001000, 0,
       "Cannot read pagemap file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pid 0 has no directory under the scratch root, so its page map cannot be opened. The pid_dir
    // text itself is only tested for being empty.
    const int32_t pid = c.pid_dir.empty() ? getpid() : 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(working_set_walk_range(pid, c.start, c.end, kWorkingSetCount, root_.path()),
              c.answer);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, c.message), 1) << err;
  }
}

// The scratch root is empty, so the walk stops at the maps file with 1, distinct from the 2 for a
// missing page map.
TEST(WorkingSetWalkTest, UnreadableMapsAnswersOne) {
  gadget_test::LogToStderr log;
  ScratchRoot root;
  testing::internal::CaptureStderr();
  EXPECT_EQ(working_set_walk(getpid(), kWorkingSetCount, root.path()), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot read maps file"),
            std::string::npos);
}

TEST(WorkingSetWalkTest, RealProcessDoesNotFail) {
  // Where idle-page tracking is available (root with the kernel option) the
  // walk covers every page of this process, which is slow under sanitizers.
  if (access("/sys/kernel/mm/page_idle/bitmap", F_OK) == 0)
    GTEST_SKIP() << "idle-page tracking present";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_GE(working_set_bytes(), 0);
  // The text is dropped unchecked, because a missing bitmap is logged and that is expected here.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace base
