// Diagnostics of the image layer (internal): operations the renderer never
// needs, and soft checks, each write one line to stderr and carry on.
#pragma once

namespace ccl::detail {

// Writes "<file>:<line> not implemented".
void report_not_implemented(const char* file, int line);

// Writes "<file>:<line> <condition>" when !ok; returns ok.
bool check_line(bool ok, const char* file, int line, const char* condition);

}  // namespace ccl::detail

#define CCL_NOT_IMPLEMENTED() ::ccl::detail::report_not_implemented(__FILE__, __LINE__)
#define CCL_CHECK_LINE(condition) ::ccl::detail::check_line((condition), __FILE__, __LINE__, #condition)
