/*
 * Checks that UUIDs come out as 32 lower-case hex digits without dashes, and where they come from.
 * generate_uuid_from reads one line from a given file and, if the file is absent or the line
 * malformed, makes a random version 4 identifier instead. The fixture supplies such files, so both
 * routes can be tested without the kernel's source.
 */
#include "base/uuid.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace base {
namespace {

bool is_uuid_shape(const std::string& id) {
  // regex_match must cover the whole string, so extra characters fail too.
  return std::regex_match(id, std::regex("[0-9a-f]{32}"));
}

// The random path marks version 4 and the RFC 4122 variant.
void expect_random_v4(const std::string& id) {
  // Stops this helper before the indexing below if the length is wrong. Without dashes, index 12
  // starts the third group (version) and index 16 the fourth (variant, binary 10xx, hence 8 to b).
  ASSERT_TRUE(is_uuid_shape(id)) << id;
  EXPECT_EQ(id[12], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
}

class UuidFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("uuid_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& content) {
    const std::string path = (dir_ / "uuid").string();
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the path is returned; earlier content is replaced.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path dir_;
};

TEST(Uuid, KernelIdentifierHas32LowerHexDigits) {
  const std::string first = generate_uuid();
  const std::string second = generate_uuid();
  EXPECT_TRUE(is_uuid_shape(first)) << first;
  EXPECT_TRUE(is_uuid_shape(second)) << second;
  EXPECT_NE(first, second);
}

TEST_F(UuidFileTest, ReturnsTheFileLineWithoutDashes) {
  // The version digit here is 6, so the result cannot be mistaken for one from the random path.
  const std::string path = write("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n");
  EXPECT_EQ(generate_uuid_from(path.c_str()), "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
}

TEST_F(UuidFileTest, MissingFileTakesTheRandomPath) {
  const std::string path = (dir_ / "absent").string();
  const std::string first = generate_uuid_from(path.c_str());
  const std::string second = generate_uuid_from(path.c_str());
  expect_random_v4(first);
  expect_random_v4(second);
  EXPECT_NE(first, second);
}

TEST_F(UuidFileTest, MalformedLineTakesTheRandomPath) {
  // Each entry breaks the expected form of 36 characters plus a line feed. The last one has the
  // right length but not the right characters, so a check of length alone would let it through.
  const std::string kCases[] = {
      "",                                          // empty file
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",      // no line feed
      "\n",                                        // empty line
      "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\n",    // upper case
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f\n",     // 31 digits
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00\n",   // 33 digits
      "0f1e2d3c 4b5a 6978 8796 a5b4c3d2e1f0\n",    // other separators
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg\n",    // non-hex digit
      "../../etc/passwd-0f1e2d3c4b5a6978879\n",
  };
  for (const std::string& content : kCases) {
    SCOPED_TRACE(content);
    const std::string path = write(content);
    expect_random_v4(generate_uuid_from(path.c_str()));
  }
}

}  // namespace
}  // namespace base
