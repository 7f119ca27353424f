/*
 * Holds the name in a function-local static, built on first use and shared by both accessors.
 */
#include "interface/console/program_name.h"

namespace console {

namespace {

std::string& stored_name() {
  static std::string name;
  return name;
}

}  // namespace

void set_program_name(const std::string& name) { stored_name() = name; }

const std::string& program_name() { return stored_name(); }

}  // namespace console
