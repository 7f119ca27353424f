// The texts that name the processor, from the kernel's "/proc/cpuinfo".
#pragma once

#include <string>

namespace base {

// Every reader of this area takes a root prefix: "" reads the machine,
// another directory reads the same paths below it (a fixture tree).

// "ARM" followed by " implementer N", " architecture N", " variant N",
// " part N" and " revision N" (decimal) for each field that the file gives
// with a value of 0 or more; the last processor listed wins. A missing file
// gives "ARM".
std::string cpuinfo_processor_identification(const std::string& root = "");

// The implementer's prefix ("ARM ", "Qualcomm ", ...; none for an unknown
// code), then the first word of the "Hardware" line, or else "ARM" and,
// when known, "v<architecture>". A missing file gives "ARM". Reads the file
// on every call.
std::string cpuinfo_processor_name(const std::string& root = "");

}  // namespace base
