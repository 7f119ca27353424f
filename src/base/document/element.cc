/*
 * Stores the parts of one descriptor unchanged; the name and accessor arrive by value and are
 * moved into place, which spares a second copy.
 */
#include "base/document/element.h"

#include <utility>

namespace base {

ElementDescriptor::ElementDescriptor(int32_t type, std::string name, bool optional,
                                     bool excluded_from_checksum, ElementAccessor accessor,
                                     NodeFactory factory)
    : type(type),
      name(std::move(name)),
      optional(optional),
      excluded_from_checksum(excluded_from_checksum),
      accessor(std::move(accessor)),
      factory(factory) {}

}  // namespace base
