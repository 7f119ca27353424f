/*
 * Runs parse_launcher_arguments() on argument vectors shaped like those of main(). The parser
 * takes out each "--arch" with its value, keeps the last value, and passes the rest on behind an
 * "--argv0" pair that carries argv[0].
 */
#include "launcher/launcher_arguments.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace launcher {
namespace {

using Arguments = std::vector<std::string>;

TEST(LauncherArgumentsTest, ReadsArchAndPassesEverythingElse) {
  const struct {
    const char* name;
    Arguments argv;
    Arguments passed;
    // No value means that "--arch" was not given, which differs from an empty name given with it.
    std::optional<std::string> architecture;
  } cases[] = {
      {"no arguments", {"L"}, {"--argv0", "L"}, std::nullopt},
      {"last --arch wins, pairs removed",
       {"L", "--arch", "x86_64", "A", "--arch", "aarch64", "B"},
       {"--argv0", "L", "A", "B"},
       "aarch64"},
      {"only the exact option counts",
       {"L", "--arch=x", "--ARCH", "y", "-arch", "z"},
       {"--argv0", "L", "--arch=x", "--ARCH", "y", "-arch", "z"},
       std::nullopt},
      {"value may be empty", {"L", "--arch", "", "A"}, {"--argv0", "L", "A"}, ""},
      {"value may be the option itself",
       {"L", "--arch", "--arch", "A"},
       {"--argv0", "L", "A"},
       "--arch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv;
    for (const std::string& argument : c.argv) argv.push_back(argument.c_str());
    // As in main(), the vector ends in a null pointer that the count leaves out. The other
    // pointers refer to strings in c.argv, which outlive the call.
    argv.push_back(nullptr);
    const LauncherArguments result =
        parse_launcher_arguments(static_cast<int>(c.argv.size()), argv.data());
    EXPECT_FALSE(result.missing_architecture_value);
    EXPECT_EQ(result.command_line.arguments(), c.passed);
    EXPECT_EQ(result.architecture, c.architecture);
    // The parser sets no program.
    EXPECT_EQ(result.command_line.program(), "");
  }
}

TEST(LauncherArgumentsTest, ArchAsLastArgumentHasNoValue) {
  // The second vector shows that an earlier complete pair does not make up for a last "--arch"
  // without a value.
  for (const Arguments& arguments :
       {Arguments{"L", "--arch"}, Arguments{"L", "A", "--arch", "aarch64", "--arch"}}) {
    SCOPED_TRACE(arguments.size());
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    EXPECT_TRUE(parse_launcher_arguments(static_cast<int>(arguments.size()), argv.data())
                    .missing_architecture_value);
  }
}

TEST(LauncherArgumentsTest, WithoutArgv0LeavesOutTheArgv0Pair) {
  // The vector of a process started with no arguments at all, not even its own name.
  const char* argv[] = {nullptr};
  const LauncherArguments result = parse_launcher_arguments(0, argv);
  EXPECT_TRUE(result.command_line.arguments().empty());
  EXPECT_FALSE(result.architecture.has_value());
  EXPECT_FALSE(result.missing_architecture_value);
}

}  // namespace
}  // namespace launcher
