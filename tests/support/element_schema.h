// A node class's element list as one line of text, for comparing schemas
// (their order is the binary tag order, so it must never drift).
#pragma once

#include <string>

#include "base/document/node.h"

namespace test_support {

// "name:type" per element, separated by blanks; "o" marks optional, "x"
// excluded from the checksum, and ">child" the element name of the node
// that the child factory makes.
inline std::string describe_schema(const base::Node& node) {
  std::string text;
  for (const base::ElementDescriptor& element : node.elements()) {
    if (!text.empty()) text += ' ';
    text += element.name;
    text += ':';
    text += std::to_string(element.type);
    if (element.optional) text += 'o';
    if (element.excluded_from_checksum) text += 'x';
    if (element.factory != nullptr) {
      base::Node* child = element.factory();
      text += '>';
      text += child->name();
      child->release();
    }
  }
  return text;
}

}  // namespace test_support
