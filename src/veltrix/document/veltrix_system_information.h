// The machine's description in a benchmark document: the system facts, the
// processor's measured frequency and, for an OpenCL run, the platform and
// device the run used.
#pragma once

#include <string>
#include <vector>

#include "base/document/system_information.h"
#include "halogen/cl/opencl.h"
#include "veltrix/document/benchmark_document.h"

namespace veltrix {

class VeltrixSystemInformation {
 public:
  // SystemInformation::gather, then a new processor-frequency node holding
  // at least 5 samples in MHz, taken over about 1.5 seconds.
  static void gather(BenchmarkDocument* document);

  // Appends the OpenCL metrics 2000 to 2046 of `platform` and `device` in
  // their fixed order. A failing required query throws halogen::
  // RuntimeError, leaving the metrics appended before it; the optional ones
  // leave their metric out (the image formats, the driver version 2041, the
  // board name 2039) or fall back to 0 (the vendor's device id 2046).
  // Call only after halogen::load_opencl() returned true.
  static void gather_opencl(BenchmarkDocument* document, cl_platform_id platform,
                            cl_device_id device);

  // SystemInformation::refresh.
  static void refresh(BenchmarkDocument* document);
};

// The driver version as shown: when the text starts with "<major>.<minor>"
// directly followed by a character other than a blank or a dot, one blank is
// put after the pair ("3.0(build)" -> "3.0 (build)"); a dotted version
// ("550.54.14") or a text not starting so stays as it is. Trimmed.
std::string opencl_driver_version_text(const std::string& driver_version);

// The formats as "<order> <type> <hex order:hex type> " each, with the
// standard OpenCL names ("" for unknown codes) and lower-case hexadecimal,
// e.g. "CL_RGBA CL_UNORM_INT8 <10b5:10d2> ".
std::string opencl_image_format_list_text(const std::vector<cl_image_format>& formats);

// The 2-D image formats `context` supports for `flags` into `text` (as
// opencl_image_format_list_text); false, with `text` unchanged, when the
// driver refuses the query.
bool opencl_image_formats_text(cl_context context, cl_mem_flags flags, std::string* text);

}  // namespace veltrix
