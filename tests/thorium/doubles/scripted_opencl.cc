// Every entry point counted and forwarded; gpu_shim_forward.cc supplies the
// real loader's entry points (its weak forwards give way to these).
#include "thorium/doubles/scripted_opencl.h"

#include <cstring>
#include <tuple>
#include <type_traits>

#include "halogen/cl/doubles/gpu_shim.h"

namespace {

// Shared by all the entry points and handed to the test by scripted_opencl_state. Assigning a
// fresh State clears the counts and the script together.
scripted_opencl::State g_state;

// True once, for the scripted failing call.
bool scripted_failure(const char* name) {
  if (g_state.fail_name != name) return false;
  // Counts down on matching calls only: with fail_skip 2, the first two calls go through and the
  // third fails.
  if (g_state.fail_skip > 0) {
    --g_state.fail_skip;
    return false;
  }
  // Clearing the name makes the failure happen once; later calls are forwarded again.
  g_state.fail_name.clear();
  return true;
}

template <typename F>
struct Entry;

// Takes the return and parameter types from the entry point's declaration, so one body serves
// every signature with at least one parameter.
template <typename R, typename... A>
struct Entry<R(A...)> {
  static R call(const char* name, R (*target)(A...), A... args) {
    // Counted before the failure is decided, so a scripted failure counts as a call too.
    ++g_state.calls;
    ++g_state.calls_of[name];
    using Last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
    Last last = std::get<sizeof...(A) - 1>(std::tuple<A...>(args...));
    if (scripted_failure(name)) {
      if constexpr (std::is_same_v<R, cl_int>) {
        return g_state.fail_code;
      } else {
        // Calls that return a handle report their error through a trailing cl_int pointer, which
        // may be null; the handle itself comes back as null.
        if constexpr (std::is_same_v<Last, cl_int*>) {
          if (last != nullptr) *last = g_state.fail_code;
        }
        return R{};
      }
    }
    R result = target(args...);
    if constexpr (std::is_same_v<R, cl_int>) {
      if constexpr (std::is_same_v<Last, cl_event*>) {
        // An event is counted when the call succeeded and the caller asked for one.
        if (result == CL_SUCCESS && last != nullptr && *last != nullptr) ++g_state.live_events;
      }
      if (result == CL_SUCCESS && std::strcmp(name, "clReleaseEvent") == 0) --g_state.live_events;
    }
    return result;
  }
};

cl_int device_info(cl_device_id device, cl_device_info param_name, size_t param_value_size,
                   void* param_value, size_t* param_value_size_ret) {
  // At -1 the question falls through to the real device.
  if (param_name == CL_DEVICE_HOST_UNIFIED_MEMORY && g_state.unified_memory >= 0) {
    if (param_value != nullptr) {
      if (param_value_size < sizeof(cl_bool)) return CL_INVALID_VALUE;
      *static_cast<cl_bool*>(param_value) = g_state.unified_memory ? CL_TRUE : CL_FALSE;
    }
    if (param_value_size_ret != nullptr) *param_value_size_ret = sizeof(cl_bool);
    return CL_SUCCESS;
  }
  if (param_name == CL_DEVICE_VENDOR && g_state.vendor_set) {
    // The size includes the terminating null. A caller may first pass a null param_value to learn
    // the size, then call again with room for it.
    const size_t size = g_state.vendor.size() + 1;
    if (param_value != nullptr) {
      if (param_value_size < size) return CL_INVALID_VALUE;
      std::memcpy(param_value, g_state.vendor.c_str(), size);
    }
    if (param_value_size_ret != nullptr) *param_value_size_ret = size;
    return CL_SUCCESS;
  }
  return gpu_shim::real_opencl().clGetDeviceInfo(device, param_name, param_value_size,
                                                 param_value, param_value_size_ret);
}

// Where a call goes: the real entry point, or the double's own answer.
template <typename F>
F* target(F* real) {
  return real;
}
// A plain function wins over the template for an equal match, so clGetDeviceInfo is diverted and
// the other signatures go to the real loader.
auto target(decltype(&::clGetDeviceInfo)) { return &device_info; }

}  // namespace

extern "C" scripted_opencl::State* scripted_opencl_state() { return &g_state; }

// Expands to one exported C function per listed entry point, under the same name as the original,
// so callers resolve to the double.
#define SCRIPTED_ENTRY_POINT(result, name, parameters, arguments)                 \
  extern "C" result name parameters {                                             \
    return Entry<decltype(::name)>::call(#name, target(gpu_shim::real_opencl().name), \
                                         SCRIPTED_UNPAREN arguments);              \
  }
// The arguments arrive as one parenthesised group; this strips the parentheses so that they pass
// as separate arguments.
#define SCRIPTED_UNPAREN(...) __VA_ARGS__
HALOGEN_OPENCL_ENTRY_POINTS(SCRIPTED_ENTRY_POINT)
#undef SCRIPTED_ENTRY_POINT
