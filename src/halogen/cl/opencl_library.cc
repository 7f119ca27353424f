#include "halogen/cl/opencl_library.h"

#include <dlfcn.h>

#include <string>
#include <tuple>
#include <type_traits>

#include "base/logging.h"
#include "halogen/cl/opencl.h"
#include "halogen/cl/opencl_entry_points.h"
#include "halogen/cl/testing.h"

namespace {

// What an entry point answers while it is not bound: a failure the caller
// already handles, where a null slot would crash. Handle-returning calls
// report it through their last parameter, errcode_ret.
template <typename F>
struct Unbound;

template <typename R, typename... A>
struct Unbound<R(A...)> {
  static R call(A... args) {
    if constexpr (std::is_same_v<R, cl_int>) {
      return CL_INVALID_OPERATION;
    } else {
      if constexpr (sizeof...(A) > 0) {
        auto last = std::get<sizeof...(A) - 1>(std::tuple<A...>(args...));
        if constexpr (std::is_same_v<decltype(last), cl_int*>) {
          if (last != nullptr) *last = CL_INVALID_OPERATION;
        }
      }
      return R{};
    }
  }
};

template <typename F>
constexpr F* unbound() {
  return &Unbound<F>::call;
}

// One slot per entry point, each typed from the headers' declaration.
struct EntryPoints {
#define HALOGEN_SLOT(result, name, parameters, arguments) \
  decltype(&::name) name = unbound<decltype(::name)>();
  HALOGEN_OPENCL_ENTRY_POINTS(HALOGEN_SLOT)
#undef HALOGEN_SLOT
};

EntryPoints g_entry;

struct LoaderState {
  bool load_complete = false;
  bool library_missing = false;
  std::string primary = "libOpenCL.so";
  std::string fallback = "libOpenCL.so.1";
};

LoaderState g_loader;

// Binds one slot; a missing entry point leaves it answering as unbound.
template <typename F>
bool bind(void* library, const char* name, F*& slot) {
  dlerror();
  void* address = dlsym(library, name);
  if (address == nullptr) {
    const char* reason = dlerror();
    LOG(WARNING) << "Failed to load " << name << ": " << (reason ? reason : "");
    slot = unbound<F>();
    return false;
  }
  slot = reinterpret_cast<F*>(address);
  return true;
}

}  // namespace

namespace halogen {

bool load_opencl() {
  if (g_loader.load_complete || g_loader.library_missing) return !g_loader.library_missing;

  // The handle is never closed: bound entry points stay valid until exit.
  void* library = dlopen(g_loader.primary.c_str(), RTLD_LAZY);
  if (library == nullptr) library = dlopen(g_loader.fallback.c_str(), RTLD_LAZY);
  if (library == nullptr) {
    LOG(WARNING) << "Cannot find or load OpenCL library.";
    g_loader.library_missing = true;
    return false;
  }

#define HALOGEN_BIND_REQUIRED(result, name, parameters, arguments) \
  if (!bind(library, #name, g_entry.name)) return false;
  HALOGEN_OPENCL_REQUIRED_ENTRY_POINTS(HALOGEN_BIND_REQUIRED)
#undef HALOGEN_BIND_REQUIRED

#define HALOGEN_BIND_OPTIONAL(result, name, parameters, arguments) \
  bind(library, #name, g_entry.name);
  HALOGEN_OPENCL_OPTIONAL_ENTRY_POINTS(HALOGEN_BIND_OPTIONAL)
#undef HALOGEN_BIND_OPTIONAL

  g_loader.load_complete = true;
  return !g_loader.library_missing;
}

namespace testing {

void reset_opencl_loader(const std::string& primary, const std::string& fallback) {
  g_loader = LoaderState{false, false, primary, fallback};
  g_entry = EntryPoints{};
}

bool entry_point_bound(const std::string& name) {
#define HALOGEN_IS_BOUND(result, entry, parameters, arguments) \
  if (name == #entry) return g_entry.entry != unbound<decltype(::entry)>();
  HALOGEN_OPENCL_ENTRY_POINTS(HALOGEN_IS_BOUND)
#undef HALOGEN_IS_BOUND
  return false;
}

}  // namespace testing
}  // namespace halogen

// The call-throughs: one indirect call each, no test, so the program calls
// OpenCL as if it were linked. Hidden: they carry the entry points' names, and
// a driver the loader opens must never bind its own calls to them.
#define HALOGEN_CALL_THROUGH(result, name, parameters, arguments)           \
  extern "C" __attribute__((visibility("hidden"))) result CL_API_CALL name \
      parameters {                                                           \
    return g_entry.name arguments;                                           \
  }
HALOGEN_OPENCL_ENTRY_POINTS(HALOGEN_CALL_THROUGH)
#undef HALOGEN_CALL_THROUGH
