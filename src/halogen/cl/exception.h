// Errors of OpenCL calls made inside the halogen layer.
#pragma once

#include <exception>
#include <string>

namespace halogen {

// One failed OpenCL call: its status and the text of the call. what() is
// "<call> returned <code>". Constructing one writes "halogen::RuntimeError: "
// and that message as a WARNING record, also when the caller catches it and
// carries on.
class RuntimeError : public std::exception {
 public:
  // `call` must be a static text; it is kept, not copied.
  RuntimeError(int code, const char* call);
  ~RuntimeError() override;

  const char* what() const noexcept override { return message_.c_str(); }
  int code() const { return code_; }
  const char* call() const { return call_; }

 private:
  int code_;
  const char* call_;
  std::string message_;
};

// A failed program build, carrying the compiler's log besides the status.
// Nothing in the layer raises it yet; what() is the base message.
class BuildError : public RuntimeError {
 public:
  BuildError(int code, const char* call, std::string build_log);
  ~BuildError() override;

  const std::string& build_log() const { return build_log_; }

 private:
  std::string build_log_;
};

// The symbolic name of the error's status among the 59 codes of OpenCL 1.2
// ("CL_SUCCESS", "CL_DEVICE_NOT_FOUND" ... "CL_INVALID_DEVICE_PARTITION_COUNT");
// "" for any other code (later versions' and extensions' codes included).
std::string error_name(const RuntimeError& error);

}  // namespace halogen
