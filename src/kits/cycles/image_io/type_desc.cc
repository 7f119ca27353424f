/*
 * Computes the byte sizes on which image strides and attribute storage rest. For example, a FLOAT
 * VEC3 array of length 2 takes 3 x 4 x 2 = 24 bytes.
 */
#include "kits/cycles/image_io/type_desc.h"

#include "kits/cycles/image_io/stub.h"

namespace ccl {

size_t TypeDesc::basesize() const {
  // Indexed by BASETYPE, so the order must match the enum.
  static constexpr uint8_t kSizes[] = {0, 0, 1, 1, 2, 2, 4, 4, 8, 8, 2, 4, 8, 8, 8};
  return basetype < sizeof(kSizes) ? kSizes[basetype] : 0;
}

size_t TypeDesc::size() const {
  CCL_CHECK_LINE(arraylen >= 0);
  const size_t elements = arraylen >= 2 ? static_cast<size_t>(arraylen) : 1;
  return aggregate * basesize() * elements;
}

bool TypeDesc::is_floating_point() const { return basetype == HALF || basetype == FLOAT || basetype == DOUBLE; }

}  // namespace ccl
