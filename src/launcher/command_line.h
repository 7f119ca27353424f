// The program path and argument list of a process to start.
#pragma once

#include <string>
#include <vector>

#include "base/file_path.h"

namespace launcher {

// A program and its arguments, kept as separate entries: nothing is ever
// joined with "=" or quoted.
class CommandLine {
 public:
  // Empty program, no arguments.
  CommandLine() = default;
  // The path as program, no arguments.
  explicit CommandLine(const base::FilePath& program);

  // Appends one entry.
  void append_switch(const std::string& name);
  // Appends two entries: the name, then the value.
  void append_switch(const std::string& name, const std::string& value);
  // Appends one entry.
  void append_argument(const std::string& argument);

  // Replaces the program path.
  void set_program(const std::string& program) { program_ = program; }

  // The program path; "" when none was set.
  const std::string& program() const { return program_; }
  // The arguments in order, without the program.
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  std::string program_;
  std::vector<std::string> arguments_;
};

}  // namespace launcher
