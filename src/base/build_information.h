// The identity of this build, fixed when the program is built.
#pragma once

#include <string>

namespace base {

// Version 7.0.0 and the build number, branch and commit the build supplied.
struct BuildInformation {
  int major;
  int minor;
  int patch;
  int build_number;
  std::string branch;
  // The source commit as 10 lower-case hexadecimal digits ("0000000000" when
  // the tree was built outside version control).
  std::string commit;
  // "major.minor.patch", e.g. "7.0.0".
  std::string version_string;
};

// The build's record, built on first use and never changed.
const BuildInformation& build_information();

// A fixed 40-digit lower-case hexadecimal build setting. It keys the result
// checksums, so it stays the same across builds (it is not the git commit).
const char* build_commit();

}  // namespace base
