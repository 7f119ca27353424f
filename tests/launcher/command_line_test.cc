/*
 * Checks that CommandLine keeps the program apart from a flat list of arguments, in which switches
 * and plain arguments share one order.
 */
#include "launcher/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace launcher {
namespace {

using Arguments = std::vector<std::string>;

TEST(CommandLineTest, StartsEmpty) {
  const CommandLine command_line;
  EXPECT_EQ(command_line.program(), "");
  EXPECT_TRUE(command_line.arguments().empty());
}

TEST(CommandLineTest, KeepsEveryEntrySeparateAndInOrder) {
  CommandLine command_line(base::FilePath("/opt/bin/tool"));
  // A switch with a value becomes two entries, and the blanks in the value do not split it.
  command_line.append_switch("--argv0", "name with blanks");
  command_line.append_argument("--key=value");
  command_line.append_switch("--flag");
  command_line.append_argument("");
  EXPECT_EQ(command_line.program(), "/opt/bin/tool");
  EXPECT_EQ(command_line.arguments(),
            (Arguments{"--argv0", "name with blanks", "--key=value", "--flag", ""}));

  command_line.set_program("/other");
  EXPECT_EQ(command_line.program(), "/other");
  // Changing the program leaves the five entries alone.
  EXPECT_EQ(command_line.arguments().size(), 5u);
}

}  // namespace
}  // namespace launcher
