/*
 * Deletes an object once its count runs out, and logs destruction at a non-zero count.
 */
#include "base/refcountable.h"

#include "base/logging.h"

namespace base {

Refcountable::~Refcountable() {
  if (refcount != 0)
    LOG(WARNING) << "Deleting an object with a non-zero reference count.";
}

void Refcountable::release() {
  if (--refcount <= 0) delete this;
}

}  // namespace base
