// The texts that name the processor, from the kernel's "/proc/cpuinfo".
// Arm and x86 kernels list different fields, so each family has its rules;
// the target the program is built for picks the rules it reports with.
#pragma once

#include <string>

namespace base {

// Every reader of this area takes a root prefix: "" reads the machine,
// another directory reads the same paths below it (a fixture tree).

// The identification text by the rules of the build's target: the x86 rules
// on x86_64, the Arm rules elsewhere.
std::string cpuinfo_processor_identification(const std::string& root = "");

// The name text by the rules of the build's target. Reads the file on every
// call.
std::string cpuinfo_processor_name(const std::string& root = "");

// Arm rules: "ARM" followed by " implementer N", " architecture N",
// " variant N", " part N" and " revision N" (decimal) for each field that
// the file gives with a value of 0 or more; the last processor listed wins.
// A missing file gives "ARM".
std::string arm_processor_identification(const std::string& root = "");

// Arm rules: the implementer's prefix ("ARM ", "Qualcomm ", ...; none for an
// unknown code), then the first word of the "Hardware" line, or else "ARM"
// and, when known, "v<architecture>". A missing file gives "ARM".
std::string arm_processor_name(const std::string& root = "");

// x86 rules: the "vendor_id" ("x86_64" without one) followed by " family N",
// " model N" and " stepping N" for each of "cpu family", "model" and
// "stepping" that holds a decimal number; the last processor listed wins.
std::string x86_processor_identification(const std::string& root = "");

// x86 rules: the "model name" of the last processor listed; without one the
// "vendor_id", else "x86_64".
std::string x86_processor_name(const std::string& root = "");

}  // namespace base
