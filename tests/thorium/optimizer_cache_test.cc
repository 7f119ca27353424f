/*
 * Stores, looks up, saves and reloads local sizes keyed by GPU interface, workload name and kernel
 * name. set_workload() selects the middle key for the store() and lookup() calls that follow, so
 * it has to come before them. Files hold the same three levels as nested JSON objects with an
 * array of three sizes at each leaf; load() merges them into what is already there, and file
 * trouble shows as a false result and a warning. Each test that touches files works in a temporary
 * directory of its own.
 */
#include "thorium/optimizer_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/captured_log.h"

namespace thorium {
namespace {

class OptimizerCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("optimizer_cache_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before a test loads it.
    std::ofstream(path) << text;
    return path;
  }
  // Stream buffer iterators keep whitespace, so the text can be compared byte for byte. A file
  // that can't be opened reads as an empty string.
  static std::string read(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
};

TEST_F(OptimizerCacheTest, SavesKeyOrderedIndentedTextWithoutFinalNewline) {
  OptimizerCache cache;
  std::string empty = (dir_ / "empty.json").string();
  ASSERT_TRUE(cache.save(empty));
  EXPECT_EQ(read(empty), "{}");

  // Entries go in out of order on purpose. In the file each level is sorted: CUDA before OpenCL,
  // Alpha before Zeta, add before sum.
  cache.set_workload("Zeta");
  cache.store(OpenCL, "blur", {64, 4, 1});
  cache.set_workload("Alpha");
  cache.store(OpenCL, "sum", {8, 8, 1});
  cache.store(OpenCL, "add", {32, 1, 1});
  // The workload is still Alpha here; it applies to every interface until it is changed.
  cache.store(CUDA, "add", {16, 1, 1});
  std::string path = (dir_ / "cache.json").string();
  ASSERT_TRUE(cache.save(path));
  EXPECT_EQ(read(path),
            "{\n"
            "  \"CUDA\": {\n"
            "    \"Alpha\": {\n"
            "      \"add\": [\n        16,\n        1,\n        1\n      ]\n"
            "    }\n"
            "  },\n"
            "  \"OpenCL\": {\n"
            "    \"Alpha\": {\n"
            "      \"add\": [\n        32,\n        1,\n        1\n      ],\n"
            "      \"sum\": [\n        8,\n        8,\n        1\n      ]\n"
            "    },\n"
            "    \"Zeta\": {\n"
            "      \"blur\": [\n        64,\n        4,\n        1\n      ]\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST_F(OptimizerCacheTest, LookupIsPerInterfaceWorkloadAndKernel) {
  OptimizerCache cache;
  std::string path = write("in.json", R"({"OpenCL": {"W": {"k": [32, 8, 1]}}})");
  ASSERT_TRUE(cache.load(path));
  LocalSize size{};
  EXPECT_FALSE(cache.lookup(OpenCL, "k", &size));  // no workload named yet
  cache.set_workload("W");
  ASSERT_TRUE(cache.lookup(OpenCL, "k", &size));
  EXPECT_EQ(size, (LocalSize{32, 8, 1}));
  // From here on one key at a time is wrong, first the interface, then the kernel, then the
  // workload, and each alone is enough for a miss.
  EXPECT_FALSE(cache.lookup(Vulkan, "k", &size));
  EXPECT_FALSE(cache.lookup(OpenCL, "other", &size));
  cache.set_workload("V");
  EXPECT_FALSE(cache.lookup(OpenCL, "k", &size));
}

TEST_F(OptimizerCacheTest, LoadMergesAndStoreReplaces) {
  std::string path = write("in.json", R"({"OpenCL": {"W": {"a": [4, 4, 1], "b": [2, 1, 1]}}})");
  OptimizerCache once, twice;
  ASSERT_TRUE(once.load(path));
  ASSERT_TRUE(twice.load(path));
  // Loading the same file again must change nothing, because equal keys are replaced and not added
  // twice.
  ASSERT_TRUE(twice.load(path));
  EXPECT_EQ(once.to_json().dump(), twice.to_json().dump());

  once.set_workload("W");
  once.store(OpenCL, "a", {16, 2, 1});
  std::string out = (dir_ / "out.json").string();
  ASSERT_TRUE(once.save(out));
  // A fresh cache proves that the results come from the saved file: "a" changed from {4, 4, 1} to
  // {16, 2, 1}, while "b" keeps the value it was loaded with.
  OptimizerCache reread;
  ASSERT_TRUE(reread.load(out));
  reread.set_workload("W");
  LocalSize size{};
  ASSERT_TRUE(reread.lookup(OpenCL, "a", &size));
  EXPECT_EQ(size, (LocalSize{16, 2, 1}));
  ASSERT_TRUE(reread.lookup(OpenCL, "b", &size));
  EXPECT_EQ(size, (LocalSize{2, 1, 1}));
}

// A bad file never throws: it is refused with a warning and keeps whatever
// leaves came before the fault.
TEST_F(OptimizerCacheTest, RefusesBadFilesWithAWarning) {
  struct Case {
    const char* name;
    const char* text;
    // Whether the valid entry "a", which stands before the faulty "b", is still found after the
    // refusal. It is false where no valid leaf precedes the fault.
    bool keeps_first;
  };
  // Sizes have to be whole numbers from 1 up that fit 32 bits. Without a range check, 4294967296
  // would narrow to 0 and -8 would wrap to 4294967288, so both have to be caught before any
  // conversion.
  const Case cases[] = {
      {"two elements", R"({"OpenCL": {"W": {"a": [4, 4, 1], "b": [2, 1]}}})", true},
      {"zero size", R"({"OpenCL": {"W": {"a": [4, 4, 1], "b": [0, 1, 1]}}})", true},
      {"negative size", R"({"OpenCL": {"W": {"a": [4, 4, 1], "b": [-8, 1, 1]}}})", true},
      {"huge size", R"({"OpenCL": {"W": {"a": [4, 4, 1], "b": [4294967296, 1, 1]}}})", true},
      {"real size", R"({"OpenCL": {"W": {"a": [4, 4, 1], "b": [1.5, 1, 1]}}})", true},
      {"object leaf", R"({"OpenCL": {"W": {"a": [4, 4, 1], "b": {"x": 1}}}})", true},
      {"array level", R"({"OpenCL": {"W": [1, 2, 3]}})", false},
      {"not JSON", "{\"OpenCL\": ", false},
      {"top-level array", "[1, 2, 3]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptimizerCache cache;
    std::string path = write("bad.json", c.text);
    // A new capture for each case means that the warning found below belongs to this file and not
    // to an earlier one.
    test_support::CapturedLog log(logging::LOG_WARNING);
    EXPECT_FALSE(cache.load(path));
    EXPECT_NE(log.take().find("Could not parse optimizer cache"), std::string::npos);
    cache.set_workload("W");
    LocalSize size{};
    EXPECT_EQ(cache.lookup(OpenCL, "a", &size), c.keeps_first);
    EXPECT_FALSE(cache.lookup(OpenCL, "b", &size));
  }
}

TEST_F(OptimizerCacheTest, UnopenableFilesWarnAndChangeNothing) {
  OptimizerCache cache;
  // No workload is named, yet the entry can be stored and found again at the end, so the unnamed
  // workload works as a key like any other.
  cache.store(OpenCL, "k", {1, 1, 1});
  test_support::CapturedLog log(logging::LOG_WARNING);
  EXPECT_FALSE(cache.load((dir_ / "missing.json").string()));
  // The parent directories don't exist and save() doesn't create them, so opening the file fails.
  EXPECT_FALSE(cache.save((dir_ / "no" / "such" / "dir.json").string()));
  std::string text = log.take();
  EXPECT_NE(text.find("Could not open file to load optimizer cache"), std::string::npos);
  EXPECT_NE(text.find("Could not open file to save optimizer cache"), std::string::npos);
  LocalSize size{};
  EXPECT_TRUE(cache.lookup(OpenCL, "k", &size));
}

TEST_F(OptimizerCacheTest, NamesTheInterfacesAndRefusesOthers) {
  EXPECT_EQ(OptimizerCache::api_name(Vulkan), "Vulkan");
  EXPECT_EQ(OptimizerCache::api_name(OpenCL), "OpenCL");
  EXPECT_EQ(OptimizerCache::api_name(Metal), "Metal");
  EXPECT_EQ(OptimizerCache::api_name(CUDA), "CUDA");
  test_support::CapturedLog log(logging::LOG_ERROR);
  // The cast makes a value outside the four named interfaces. It is both logged as an error and
  // thrown, unlike file trouble, which only warns.
  EXPECT_THROW(OptimizerCache::api_name(static_cast<GPUAPI>(7)), ThoriumException);
  EXPECT_NE(log.take().find("Unsupported GPU API"), std::string::npos);
}

TEST_F(OptimizerCacheTest, InstanceIsOneCache) {
  // Comparing addresses shows that callers share one object, and with it the current workload name
  // and all entries. Tests that use the instance therefore need workload names of their own.
  EXPECT_EQ(&OptimizerCache::instance(), &OptimizerCache::instance());
}

}  // namespace
}  // namespace thorium
