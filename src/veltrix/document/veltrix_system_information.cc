/*
 * Fills a benchmark document with facts about the machine and about one OpenCL platform and
 * device. gather runs the base collection and then samples the processor frequency into a node of
 * its own, while gather_opencl turns driver queries into metrics with fixed ids. Small helpers
 * pair a query with a display format, and all of them end in append_metric, which hands the node
 * to the document. Queries that a driver may refuse go through helpers returning an optional, so a
 * refusal costs one metric or yields a default. The version and image format texts are built by
 * functions that need no document.
 */
#include "veltrix/document/veltrix_system_information.h"

#include <cctype>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>

#include "base/gadget/frequency_sampler.h"
#include "base/gadget/metric_format.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "halogen/cl/context_holder.h"
#include "halogen/cl/opencl_info.h"

namespace veltrix {

namespace {

using base::MetricFormat;

// Frequency sampling: additions per sample, samples, warm-up and duration.
constexpr int32_t kFrequencyIterations = 100000000;
constexpr int32_t kFrequencySamples = 5;
constexpr double kFrequencyWarmupSeconds = 0.5;
constexpr double kFrequencySeconds = 1.0;

// Takes over the creation reference of `node`. When push_back throws, the list has not taken the
// node, so the reference is released here before the exception travels on; callers must not
// release it themselves.
void append_metric(BenchmarkDocument* document, base::SystemMetricNode* node) {
  try {
    document->metrics().push_back(node);
  } catch (...) {
    node->release();
    throw;
  }
}

// Trimming drops the blanks around driver strings, and also the one that ends an image format
// list.
void append_text(BenchmarkDocument* document, int32_t id, const std::string& text) {
  append_metric(document, new base::SystemMetricNode(id, base::trim(text)));
}

void append_number(BenchmarkDocument* document, int32_t id, int64_t value, MetricFormat kind) {
  append_metric(document, new base::SystemMetricNode(id, value, kind));
}

// A metric of an OpenCL enumeration: its raw value and its display name.
void append_enum(BenchmarkDocument* document, int32_t id, int64_t value,
                 const std::string& name) {
  // The constructor takes only the name; the number is added before the node is handed over.
  auto* node = new base::SystemMetricNode(id, name);
  node->set_ivalue(value);
  append_metric(document, node);
}

void append_uint(BenchmarkDocument* document, int32_t id, cl_device_id device,
                 cl_device_info query, MetricFormat kind) {
  append_number(document, id, halogen::device_info_uint(device, query), kind);
}

void append_ulong(BenchmarkDocument* document, int32_t id, cl_device_id device,
                  cl_device_info query, MetricFormat kind) {
  // Taken as signed 64 bits, as the metric stores it.
  append_number(document, id, static_cast<int64_t>(halogen::device_info_ulong(device, query)),
                kind);
}

// A text query that drivers may not support: empty when either step fails.
std::optional<std::string> optional_device_text(cl_device_id device, cl_device_info query) {
  size_t size = 0;
  // The first call asks only for the length, which by the OpenCL convention counts the terminating
  // NUL; the second call fills a buffer of that size.
  if (clGetDeviceInfo(device, query, 0, nullptr, &size) != CL_SUCCESS) return std::nullopt;
  std::string text(size, '\0');
  // A reported size of 0 skips the second call and ends as an empty string, not as nullopt, so the
  // caller still appends a metric.
  if (size > 0 && clGetDeviceInfo(device, query, size, text.data(), nullptr) != CL_SUCCESS)
    return std::nullopt;
  // For "abc" the driver reports 4 bytes and 3 remain. The test for empty keeps size - 1 from
  // wrapping round when size is 0.
  if (!text.empty()) text.resize(size - 1);  // the terminating NUL
  // A driver that counts no NUL or ends early is read only up to its first.
  return std::string(text.c_str());
}

// Returning nullopt on refusal keeps "not supported" apart from a value of 0 that the driver
// really reported.
std::optional<cl_uint> optional_device_uint(cl_device_id device, cl_device_info query) {
  cl_uint value = 0;
  if (clGetDeviceInfo(device, query, sizeof value, &value, nullptr) != CL_SUCCESS)
    return std::nullopt;
  return value;
}

const char* channel_order_name(cl_channel_order order) {
  // The position is the meaning: names follow the consecutive OpenCL codes from 0x10B0, so 0x10B5
  // has index 5 and gives CL_RGBA. An entry inserted in the middle would shift every name after
  // it.
  static const char* const kNames[] = {
      "CL_R",         "CL_A",         "CL_RG",    "CL_RA",          "CL_RGB",
      "CL_RGBA",      "CL_BGRA",      "CL_ARGB",  "CL_INTENSITY",   "CL_LUMINANCE",
      "CL_Rx",        "CL_RGx",       "CL_RGBx",  "CL_DEPTH",       "CL_DEPTH_STENCIL"};
  const cl_uint index = order - 0x10B0;
  // The subtraction is unsigned and wraps for codes below 0x10B0, so the lower bound is tested on
  // its own. Codes past the table, such as 0x10BF with index 15, give an empty name.
  return order >= 0x10B0 && index < std::size(kNames) ? kNames[index] : "";
}

const char* channel_type_name(cl_channel_type type) {
  // Indexed like the channel orders, but from 0x10D0: 0x10D2 has index 2 and gives CL_UNORM_INT8,
  // and the last entry answers to 0x10DF.
  static const char* const kNames[] = {
      "CL_SNORM_INT8",     "CL_SNORM_INT16",     "CL_UNORM_INT8",       "CL_UNORM_INT16",
      "CL_UNORM_SHORT_565", "CL_UNORM_SHORT_555", "CL_UNORM_INT_101010", "CL_SIGNED_INT8",
      "CL_SIGNED_INT16",   "CL_SIGNED_INT32",    "CL_UNSIGNED_INT8",    "CL_UNSIGNED_INT16",
      "CL_UNSIGNED_INT32", "CL_HALF_FLOAT",      "CL_FLOAT",            "CL_UNORM_INT24"};
  const cl_uint index = type - 0x10D0;
  return type >= 0x10D0 && index < std::size(kNames) ? kNames[index] : "";
}

// The length of a leading "<digits>.<digits>" whose numbers are written as
// printf would write them (no leading zeros, fitting an int); 0 otherwise.
size_t version_pair_length(const std::string& text) {
  // Returns the index just past the digits that start at `at`, or npos when they do not form an
  // acceptable number.
  const auto number_end = [&text](size_t at) {
    size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    const size_t digits = end - at;
    // Nine digits at most are sure to fit an int, as 999999999 is below 2147483647. A lone "0"
    // passes, "05" does not.
    if (digits == 0 || digits > 9 || (digits > 1 && text[at] == '0')) return std::string::npos;
    return end;
  };
  // In "23.4(PAL)" the first number ends at index 2, where the dot stands, and the second at index
  // 4, which is the length returned.
  const size_t major_end = number_end(0);
  if (major_end == std::string::npos || major_end >= text.size() || text[major_end] != '.')
    return 0;
  // When the text ends with the dot, the scan starts at its very end, finds no digit and yields
  // npos, hence 0.
  const size_t minor_end = number_end(major_end + 1);
  return minor_end == std::string::npos ? 0 : minor_end;
}

}  // namespace

std::string opencl_driver_version_text(const std::string& driver_version) {
  std::string text = driver_version;
  // The pair is looked for before trimming, so it must begin at the first character. "23.4(PAL)"
  // becomes "23.4 (PAL)", while a text that ends right after the pair, or already has a blank
  // there, gains nothing.
  const size_t pair = version_pair_length(text);
  // A dot after the pair continues the version (550.54.14): a blank there
  // would split one number in two.
  if (pair > 0 && pair < text.size() && text[pair] != ' ' && text[pair] != '.')
    text.insert(pair, 1, ' ');
  return base::trim(text);
}

std::string opencl_image_format_list_text(const std::vector<cl_image_format>& formats) {
  std::string text;
  char codes[40];
  for (const cl_image_format& format : formats) {
    // An entry needs at most 20 characters and a NUL, since each 32-bit code has up to 8 hex
    // digits, so 40 bytes suffice. The codes still identify a format whose names are missing from
    // the tables: a known one reads "CL_RGBA CL_UNORM_INT8 <10b5:10d2> ".
    std::snprintf(codes, sizeof codes, "<%x:%x> ", format.image_channel_order,
                  format.image_channel_data_type);
    text += channel_order_name(format.image_channel_order);
    text += ' ';
    text += channel_type_name(format.image_channel_data_type);
    text += ' ';
    text += codes;
  }
  return text;
}

// Asks for the number of formats, then for the formats themselves. `text` is written only after
// both calls succeed, so on false it keeps its old content.
bool opencl_image_formats_text(cl_context context, cl_mem_flags flags, std::string* text) {
  cl_uint count = 0;
  if (clGetSupportedImageFormats(context, flags, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &count) !=
      CL_SUCCESS)
    return false;
  // With no formats the second call is skipped, and the result is an empty text with true, not a
  // failure.
  std::vector<cl_image_format> formats(count);
  if (count > 0 && clGetSupportedImageFormats(context, flags, CL_MEM_OBJECT_IMAGE2D, count,
                                              formats.data(), nullptr) != CL_SUCCESS)
    return false;
  *text = opencl_image_format_list_text(formats);
  return true;
}

void VeltrixSystemInformation::gather(BenchmarkDocument* document) {
  LOG(INFO) << "VeltrixSystemInformation::gather()";
  base::SystemInformation::gather(document);
  // The node is attached before it is filled: if the sampling throws, the document already has the
  // node, with an empty list, instead of the pointer being lost.
  auto* frequency = new ProcessorFrequencyNode();
  document->set_processor_frequency(frequency);
  frequency->frequencies = base::sample_processor_frequency(
      kFrequencyIterations, kFrequencySamples, kFrequencyWarmupSeconds, kFrequencySeconds);
}

// Adds no frequency sampling of its own, unlike gather.
void VeltrixSystemInformation::refresh(BenchmarkDocument* document) {
  base::SystemInformation::refresh(document);
}

// Metrics are appended in the order of the calls, which is not the order of their ids: 2004 is
// followed by 2045. Moving a call therefore changes the order of the document's metrics. An
// exception part way leaves the metrics appended so far in the document.
void VeltrixSystemInformation::gather_opencl(BenchmarkDocument* document,
                                             cl_platform_id platform, cl_device_id device) {
  using base::kMetricFormatBoolean;
  using base::kMetricFormatBytes;
  using base::kMetricFormatHexadecimal;
  using base::kMetricFormatInteger;
  using base::kMetricFormatMegahertz;
  // At least one entry has to spell out the pair type, because a bare braced pair gives the
  // compiler nothing to deduce the list's element type from.
  for (const auto& [id, query] : {std::pair<int32_t, cl_platform_info>{2000, CL_PLATFORM_VENDOR},
                                  {2001, CL_PLATFORM_NAME},
                                  {2002, CL_PLATFORM_VERSION},
                                  {2003, CL_PLATFORM_EXTENSIONS}})
    append_text(document, id, halogen::platform_info_string(platform, query));

  append_text(document, 2004, halogen::device_info_string(device, CL_DEVICE_VENDOR));
  append_uint(document, 2045, device, CL_DEVICE_VENDOR_ID, kMetricFormatHexadecimal);
  append_text(document, 2005, halogen::device_info_string(device, CL_DEVICE_NAME));
  append_text(document, 2006, halogen::device_info_string(device, CL_DEVICE_VERSION));
  append_ulong(document, 2007, device, CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, kMetricFormatBytes);
  // Queried once and used twice, so the stored number and its name cannot disagree.
  const cl_uint cache_type = halogen::device_info_uint(device, CL_DEVICE_GLOBAL_MEM_CACHE_TYPE);
  append_enum(document, 2008, cache_type, base::opencl_global_mem_cache_type_name(cache_type));
  append_text(document, 2009, halogen::device_info_string(device, CL_DEVICE_EXTENSIONS));
  append_uint(document, 2010, device, CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, kMetricFormatBytes);
  append_ulong(document, 2011, device, CL_DEVICE_GLOBAL_MEM_SIZE, kMetricFormatBytes);
  append_uint(document, 2013, device, CL_DEVICE_IMAGE_SUPPORT, kMetricFormatBoolean);
  append_ulong(document, 2014, device, CL_DEVICE_IMAGE2D_MAX_HEIGHT, kMetricFormatInteger);
  append_ulong(document, 2015, device, CL_DEVICE_IMAGE2D_MAX_WIDTH, kMetricFormatInteger);
  for (const auto& [id, query] :
       {std::pair<int32_t, cl_device_info>{2032, CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR},
        {2033, CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT},
        {2034, CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT},
        {2035, CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG},
        {2036, CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT},
        {2037, CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE},
        {2038, CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF}})
    append_uint(document, id, device, query, kMetricFormatInteger);
  // The device type is a 64-bit set of flags in OpenCL, hence the ulong query, where the two
  // memory types use the uint one.
  const cl_ulong type = halogen::device_info_ulong(device, CL_DEVICE_TYPE);
  append_enum(document, 2040, static_cast<int64_t>(type), base::opencl_device_type_name(type));
  append_ulong(document, 2017, device, CL_DEVICE_LOCAL_MEM_SIZE, kMetricFormatBytes);
  const cl_uint local_type = halogen::device_info_uint(device, CL_DEVICE_LOCAL_MEM_TYPE);
  append_enum(document, 2018, local_type, base::opencl_local_mem_type_name(local_type));
  append_uint(document, 2019, device, CL_DEVICE_MAX_CLOCK_FREQUENCY, kMetricFormatMegahertz);
  append_uint(document, 2020, device, CL_DEVICE_MAX_COMPUTE_UNITS, kMetricFormatInteger);
  append_ulong(document, 2021, device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, kMetricFormatBytes);
  append_uint(document, 2022, device, CL_DEVICE_MAX_SAMPLERS, kMetricFormatInteger);
  append_ulong(document, 2023, device, CL_DEVICE_MAX_WORK_GROUP_SIZE, kMetricFormatInteger);
  append_uint(document, 2024, device, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, kMetricFormatInteger);

  {
    // OpenCL reports image formats per context, not per device, so one is created just for these
    // queries; the inner block ends its life before the remaining metrics are gathered.
    const halogen::ContextHolder context(platform, device);
    for (const auto& [id, flags] : {std::pair<int32_t, cl_mem_flags>{2042, CL_MEM_READ_ONLY},
                                    {2043, CL_MEM_WRITE_ONLY},
                                    {2044, CL_MEM_READ_WRITE}}) {
      std::string formats;
      // A failed query leaves out only its own metric, and the other access modes are still tried.
      if (opencl_image_formats_text(context.context(), flags, &formats))
        append_text(document, id, formats);
    }
  }

  if (const auto driver = optional_device_text(device, CL_DRIVER_VERSION))
    append_text(document, 2041, opencl_driver_version_text(*driver));
  // This query belongs to an AMD extension; where the driver refuses it, metric 2039 is absent
  // rather than empty.
  if (const auto board = optional_device_text(device, CL_DEVICE_BOARD_NAME_AMD))
    append_text(document, 2039, *board);
  std::optional<cl_uint> device_id = optional_device_uint(device, CL_DEVICE_PCIE_ID_AMD);
  // Tried only when the AMD query was refused; an id of 0 that the driver did report is kept.
  if (!device_id) device_id = optional_device_uint(device, CL_DEVICE_ID_INTEL);
  // Appended in every case, unlike the driver version and board name: 0 stands for a device that
  // answered neither query.
  append_number(document, 2046, device_id.value_or(0), kMetricFormatHexadecimal);
  append_uint(document, 2012, device, CL_DEVICE_HOST_UNIFIED_MEMORY, kMetricFormatBoolean);
  for (const auto& [id, query] :
       {std::pair<int32_t, cl_device_info>{2025, CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR},
        {2026, CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT},
        {2027, CL_DEVICE_NATIVE_VECTOR_WIDTH_INT},
        {2028, CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG},
        {2029, CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT},
        {2030, CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE},
        {2031, CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF}})
    append_uint(document, id, device, query, kMetricFormatInteger);
  append_ulong(document, 2016, device, CL_DEVICE_IMAGE_MAX_BUFFER_SIZE, kMetricFormatBytes);
}

}  // namespace veltrix
