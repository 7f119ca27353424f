/*
 * Stores one typed, named value in one of three ways: inline, in a private heap block, or as a
 * borrowed pointer. Constructors and copy assignment go through init(), which chooses the storage,
 * while moves transfer it. The nonlocal_ and copy_ flags record the choice, and data() and
 * release() depend on them. String pointers are replaced by pooled ones unless the caller says
 * they are pooled already.
 */
#include "kits/cycles/image_io/param_value.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

namespace ccl {

const char* intern_string(const char* text) {
  if (!text) return nullptr;
  static std::mutex mutex;
  // Never destroyed: interned pointers stay valid through static teardown.
  static auto* pool = new std::unordered_set<std::string>();
  std::lock_guard<std::mutex> lock(mutex);
  // The set's elements keep their address when it rehashes, and nothing is erased from the pool,
  // so the returned pointer stays good after the lock is released.
  return pool->insert(text).first->c_str();
}

ParamValue::ParamValue(const std::string& name, TypeDesc type, int nvalues, const void* value, bool copy,
                       bool from_interned) {
  init(name, type, nvalues, INTERP_CONSTANT, value, copy, from_interned);
}

ParamValue::ParamValue(const ParamValue& other) {
  init(other.name_, other.type_, other.nvalues_, other.interp_, other.data(), true, true);
}

ParamValue::ParamValue(ParamValue&& other) noexcept { *this = std::move(other); }

ParamValue& ParamValue::operator=(const ParamValue& other) {
  if (this == &other) return *this;
  release();
  // Passing other.copy_ keeps the kind of storage: assigning from a borrowing value makes another
  // borrower of the same pointer, whereas the copy constructor makes a heap copy.
  init(other.name_, other.type_, other.nvalues_, other.interp_, other.data(), other.copy_, true);
  return *this;
}

ParamValue& ParamValue::operator=(ParamValue&& other) noexcept {
  if (this == &other) return *this;
  release();
  name_ = std::move(other.name_);
  type_ = other.type_;
  nvalues_ = other.nvalues_;
  interp_ = other.interp_;
  data_ = other.data_;
  copy_ = other.copy_;
  nonlocal_ = other.nonlocal_;
  // Clearing the source leaves the heap block with one owner; otherwise both destructors would
  // free it.
  other.data_ = {};
  other.copy_ = false;
  other.nonlocal_ = false;
  return *this;
}

ParamValue::~ParamValue() { release(); }

void ParamValue::release() {
  // Both flags are needed: a borrowed pointer has only nonlocal_ set and belongs to the caller.
  if (copy_ && nonlocal_) std::free(data_.ptr);
  data_ = {};
  copy_ = false;
  nonlocal_ = false;
}

void ParamValue::init(const std::string& name, TypeDesc type, int nvalues, Interp interp, const void* value,
                      bool copy, bool from_interned) {
  release();
  name_ = name;
  type_ = type;
  nvalues_ = nvalues;
  interp_ = interp;
  const size_t count = nvalues < 0 ? 0 : static_cast<size_t>(nvalues);
  const size_t size = count * type.size();

  // Strings from outside the pool may dangle later: intern them and keep
  // our own array of the pooled pointers.
  std::vector<const char*> interned;
  if (type.basetype == TypeDesc::STRING && !from_interned && value) {
    const size_t strings = size / sizeof(const char*);
    interned.resize(strings);
    const auto* source = static_cast<const char* const*>(value);
    for (size_t i = 0; i < strings; ++i) interned[i] = intern_string(source[i]);
    // The temporary array dies when init() returns, so copying is forced here whatever the caller
    // asked for.
    value = interned.data();
    copy = true;
  }

  // Four floats (16 bytes) stay inline, five (20 bytes) do not. For a null value the zeros left by
  // release() are the result.
  if (size <= sizeof(data_.local)) {
    if (value) std::memcpy(data_.local, value, size);
    return;
  }
  if (copy) {
    void* block = std::malloc(size);
    if (!block) throw std::bad_alloc();
    if (value) {
      std::memcpy(block, value, size);
    } else {
      std::memset(block, 0, size);
    }
    data_.ptr = block;
    copy_ = true;
    nonlocal_ = true;
    return;
  }
  data_.ptr = const_cast<void*>(value);
  nonlocal_ = true;
}

}  // namespace ccl
