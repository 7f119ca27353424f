/*
 * Prints the image layer's diagnostics to stderr; check_line also returns its condition, so
 * callers can branch on it.
 */
#include "kits/cycles/image_io/stub.h"

#include <cstdio>

namespace ccl::detail {

void report_not_implemented(const char* file, int line) { std::fprintf(stderr, "%s:%d not implemented\n", file, line); }

bool check_line(bool ok, const char* file, int line, const char* condition) {
  if (!ok) std::fprintf(stderr, "%s:%d %s\n", file, line, condition);
  return ok;
}

}  // namespace ccl::detail
