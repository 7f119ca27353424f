// Intrusive, non-atomic reference count for shared objects.
#pragma once

namespace base {

// Base of objects that delete themselves when their last holder releases
// them. A new object holds one reference (its creator's). The count is not
// atomic: one thread at a time may change it.
class Refcountable {
 public:
  Refcountable() = default;
  // A copy is a new object with its own single reference.
  Refcountable(const Refcountable&) {}
  Refcountable& operator=(const Refcountable&) { return *this; }

  // Logs a WARNING when the count is not 0 (destroyed while still held, e.g.
  // by a direct delete); the object is destroyed all the same.
  virtual ~Refcountable();

  // Takes one more reference.
  void add_ref() { ++refcount; }

  // Drops one reference; at 0 or below the object deletes itself, so the
  // caller must not touch it afterwards.
  void release();

  int refcount = 1;
};

}  // namespace base
