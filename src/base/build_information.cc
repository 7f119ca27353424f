/*
 * Joins the version constants with the values the build supplies in one function-local static, so
 * the first caller constructs the record and later callers share it.
 */
#include "base/build_information.h"

#include <fmt/format.h>

#include "base/build_info_values.h"

namespace base {
namespace {

constexpr int kMajor = 7;
constexpr int kMinor = 0;
constexpr int kPatch = 0;

}  // namespace

const BuildInformation& build_information() {
  static const BuildInformation info{
      kMajor,
      kMinor,
      kPatch,
      VELTRIX_BUILD_NUMBER,
      VELTRIX_BRANCH,
      VELTRIX_COMMIT,
      fmt::format("{}.{}.{}", kMajor, kMinor, kPatch),
  };
  return info;
}

const char* build_commit() { return VELTRIX_BUILD_COMMIT; }

}  // namespace base
