/*
 * Checks the names given to the Architecture values, the exception for values without a name, and
 * that the default architecture is the one built for and the only one supported. The table tests
 * cast plain integers to the enum, so they fix the numbers as well as the names.
 */
#include "launcher/architecture.h"

#include <string>

#include <gtest/gtest.h>

#include "base/check_exception.h"

namespace launcher {
namespace {

TEST(ArchitectureTest, NamesEveryArchitectureOfTheTable) {
  const struct {
    int value;
    const char* name;
  } cases[] = {{1, "aarch64"}, {2, "x86_64"}, {3, "avx2"}, {4, "rv64gc"}, {5, "rv64gcbv"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(architecture_name(static_cast<Architecture>(c.value)), c.name);
  }
}

TEST(ArchitectureTest, RejectsValuesOutsideTheTable) {
  // 0 and 6 lie directly on either side of the valid range 1 to 5.
  for (const int value : {0, 6, -1}) {
    SCOPED_TRACE(value);
    try {
      architecture_name(static_cast<Architecture>(value));
      // Reached only when the call above returns instead of throwing.
      ADD_FAILURE() << "no exception";
    } catch (const base::CheckException& error) {
      EXPECT_NE(std::string(error.what()).find(" false check failed"), std::string::npos)
          << error.what();
    }
  }
}

// The build names the worker "veltrix_" + VELTRIX_ARCH; the launcher looks
// for "veltrix_" + the default architecture's name. They must agree.
TEST(ArchitectureTest, DefaultIsTheArchitectureTheWorkerIsBuiltFor) {
  EXPECT_EQ(architecture_name(default_architecture()), VELTRIX_ARCH);
#if defined(__aarch64__)
  EXPECT_EQ(default_architecture(), kArchitectureAarch64);
#endif
}

TEST(ArchitectureTest, SupportsOnlyTheDefault) {
  EXPECT_EQ(supported_architectures(), std::vector<Architecture>{default_architecture()});
}

}  // namespace
}  // namespace launcher
