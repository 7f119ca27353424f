/*
 * Checks the version constants and the shape of the commit identifiers, which change with each
 * commit and so are tested by length and alphabet, not by value.
 */
#include "base/build_information.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

bool is_lower_hex(const std::string& text) {
  // An empty string passes too, which is why the callers also check the length.
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(BuildInformationTest, HoldsVersionSevenAndTheBuildIdentity) {
  const BuildInformation& info = build_information();
  // Repeated calls must return the same object, so a reference to it can be kept.
  EXPECT_EQ(&info, &build_information());
  EXPECT_EQ(info.major, 7);
  EXPECT_EQ(info.minor, 0);
  EXPECT_EQ(info.patch, 0);
  EXPECT_EQ(info.version_string, "7.0.0");
  EXPECT_GE(info.build_number, 0);
  EXPECT_FALSE(info.branch.empty());
  EXPECT_EQ(info.commit.size(), 10u) << info.commit;
  EXPECT_TRUE(is_lower_hex(info.commit)) << info.commit;
}

TEST(BuildInformationTest, BuildCommitIsFortyLowerHexDigits) {
  std::string commit = build_commit();
  EXPECT_EQ(commit.size(), 40u) << commit;
  EXPECT_TRUE(is_lower_hex(commit)) << commit;
  EXPECT_EQ(build_commit(), build_commit());
}

}  // namespace
}  // namespace base
