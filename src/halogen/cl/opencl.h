// The OpenCL 1.2 API as this program sees it: types, constants and the
// entry points, which opencl_library.cc defines as call-throughs into the
// library loaded at run time (the program links no OpenCL library).
//
// The build sets CL_TARGET_OPENCL_VERSION=120 and the switches that keep the
// deprecated 1.1 and 1.2 calls (clCreateImage2D, clCreateCommandQueue)
// declared without warnings.
#pragma once

#include <CL/cl.h>
#include <CL/cl_ext.h>
