// One named attribute value: small values inline, larger ones behind a
// pointer, either the caller's or a private heap copy.
#pragma once

#include <cstdint>
#include <string>

#include "kits/cycles/image_io/type_desc.h"

namespace ccl {

class ParamValue {
 public:
  enum Interp : uint8_t { INTERP_CONSTANT = 0, INTERP_PERPIECE = 1, INTERP_LINEAR = 2, INTERP_VERTEX = 3 };

  ParamValue() = default;
  // init() with constant interpolation.
  ParamValue(const std::string& name, TypeDesc type, int nvalues, const void* value, bool copy = true,
             bool from_interned = false);
  // Copies the other value, always into storage of its own.
  ParamValue(const ParamValue& other);
  // Takes the other's storage; the other is left without data.
  ParamValue(ParamValue&& other) noexcept;
  ParamValue& operator=(const ParamValue& other);
  ParamValue& operator=(ParamValue&& other) noexcept;
  ~ParamValue();

  // Stores `nvalues` values of `type` (size = nvalues x type.size()). Values
  // of at most 16 bytes are kept inline (zeros for a null `value`); larger
  // ones are copied to the heap when `copy` is set (zeros for a null
  // `value`), else the caller's pointer is kept and must outlive this value.
  // String values are arrays of C-string pointers; unless `from_interned`
  // says they point into the process-wide pool already, the strings are
  // interned first and the value always keeps its own copy of the pointers,
  // so nothing points into the caller's memory.
  void init(const std::string& name, TypeDesc type, int nvalues, Interp interp, const void* value, bool copy,
            bool from_interned);

  const std::string& name() const { return name_; }
  TypeDesc type() const { return type_; }
  int nvalues() const { return nvalues_; }
  Interp interp() const { return interp_; }
  // The value's bytes; null when a large value was given none.
  const void* data() const { return nonlocal_ ? data_.ptr : static_cast<const void*>(data_.local); }
  bool is_copy() const { return copy_; }
  bool is_nonlocal() const { return nonlocal_; }

 private:
  // Frees a private heap copy.
  void release();

  std::string name_;
  TypeDesc type_;
  union {
    char local[16];
    void* ptr;
  } data_ = {};
  int nvalues_ = 0;
  Interp interp_ = INTERP_CONSTANT;
  bool copy_ = false;
  bool nonlocal_ = false;
};

// A stable pointer to a copy of `text` in the process-wide string pool; the
// same text always gives the same pointer. Null gives null.
const char* intern_string(const char* text);

}  // namespace ccl
