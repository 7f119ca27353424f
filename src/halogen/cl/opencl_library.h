// The OpenCL library, opened at run time. Include "halogen/cl/opencl.h" for
// the entry points themselves: once load_opencl() returned true they call
// straight through to the library.
#pragma once

namespace halogen {

// Opens "libOpenCL.so" (else "libOpenCL.so.1") and binds its entry points;
// true when the library is open and all 59 required ones were found.
// - No library: one WARNING "Cannot find or load OpenCL library.", false;
//   later calls return false at once and log nothing.
// - A required entry point missing: one WARNING "Failed to load <name>:
//   <loader text>" for the first one, false; every later call tries again.
// - An optional entry point missing: the same WARNING each; loading goes on.
// After a success later calls return true at once. Main thread only.
//
// An entry point that is not bound (optional and missing, or before a
// successful load) answers CL_INVALID_OPERATION, through its errcode_ret
// argument when it returns a handle (the handle is null).
bool load_opencl();

}  // namespace halogen
