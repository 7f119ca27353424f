/*
 * Accumulates a process's arguments in call order. A switch with a value becomes two neighbouring
 * entries, so a value containing spaces needs no quoting.
 */
#include "launcher/command_line.h"

namespace launcher {

CommandLine::CommandLine(const base::FilePath& program) : program_(program.value()) {}

void CommandLine::append_switch(const std::string& name) {
  arguments_.push_back(name);
}

void CommandLine::append_switch(const std::string& name, const std::string& value) {
  arguments_.push_back(name);
  arguments_.push_back(value);
}

void CommandLine::append_argument(const std::string& argument) {
  arguments_.push_back(argument);
}

}  // namespace launcher
