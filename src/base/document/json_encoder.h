// The JSON form of node trees, the exchange form of result documents.
#pragma once

#include <jansson.h>

#include <cstdint>
#include <string>

#include "base/document/document.h"
#include "base/document/node.h"

namespace base {

class JSONEncoder {
 public:
  // A new object (one reference, the caller's) with one key per element in
  // list order: integers, reals, strings, an object of integers (map
  // order), arrays of numbers or of child objects, an object of child
  // objects by ascending key; a null child has no key. Containers are
  // always written. jansson refuses a string that is not UTF-8 (taken up to
  // its first NUL) and a non-finite real: such an element has no key, and
  // such an item of a double list is left out of its array.
  static json_t* encode(const Node& node);

  // Fills `node` from `object`. Keys that name no element are ignored; a
  // mistyped value reads as 0, 0.0 or an empty list, and a text keeps its
  // value. A missing optional key is skipped. A missing required key makes
  // the result false, but the elements after it are still read, so one
  // value jansson refused to write never costs the others. A child's own
  // result does not decide its parent's.
  static bool decode_node(Node* node, json_t* object);

  // The integer under "document_type" (its low 32 bits; 0 when it is not an
  // integer), or -1 when `object` has no such key or is no object.
  static int32_t document_type(json_t* object);

  // A new document (one reference, the caller's) made by `factory` for the
  // stored type, filled from `text` and its checksum tested; a mismatch only
  // clears checksum_valid. Null, with one ERROR line, for text that is not
  // JSON ("json_loads(): ..."), a type the factory refuses ("factory()
  // failed with type '<type>'") or a missing required key of the document
  // itself ("JSONEncoder::decode()").
  static Document* decode(const std::string& text, DocumentFactory factory);
};

}  // namespace base
