// The embedded interpreter of the module tests: started once per test
// program with "_cmark" and "_vfs" registered as built-in modules, as the
// Python workload registers them.
#pragma once

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

namespace veltrix::python::testing {

// Runs `code` in a fresh namespace that has imported _cmark and _vfs (and
// holds `extra` as "handle" when given). Answers the bytes of `result` when
// it is bytes, str(result) when it is anything else, "<no result>" when
// the code set none, and "<ExceptionType>:
// <message>" when it raised. Takes and releases the interpreter lock.
std::string run(const std::string& code, PyObject* extra = nullptr);

}  // namespace veltrix::python::testing
