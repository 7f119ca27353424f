// The tagged binary form of node trees: little-endian, packed, one record
// per document behind a 12-byte header.
#pragma once

#include <string>

#include "base/document/document.h"
#include "base/document/node.h"
#include "base/pickle.h"

namespace base {

// Appends `node`'s encoding to `pickle`: per element in list order its
// position as an int32 tag, then its value (texts, map entries and list
// items behind an int32 count; children as their own encodings); nothing
// for a node map or a null child; then the end marker 255. False when the
// record cannot grow, which leaves a partial encoding behind.
bool encode_node(const Node& node, Pickle* pickle);

// Fills `node` from the encoding at `*iterator` (null: the payload's start)
// and moves the iterator past its end marker. Tags may come in any order;
// an absent one leaves its field as the constructor set it, a repeated
// scalar keeps the later value and repeated node lists append. False, with
// one ERROR line per failed read, on a truncated encoding, a tag outside
// the element list, a negative count or a count the rest of the payload
// cannot hold (checked before anything is allocated for it).
bool decode_node(Node* node, const Pickle& pickle, const char** iterator);

class BinaryEncoder {
 public:
  // The record: payload size (uint32), document_version and document_type
  // (int32 each), then the document's node encoding. Throws
  // std::length_error when the record would reach 4 GiB.
  static std::string encode(const Document& document);

  // A new document (one reference, the caller's) made by `factory` for the
  // stored type and filled from the record, its checksum tested; a
  // mismatch only clears checksum_valid. Null for a record under 12 bytes,
  // one whose payload size is not its length less 12, a version other than
  // 1, 5, 6 and 7, a type the factory refuses, a failed decode_node, or a
  // body whose document_type or document_version differs from the header's
  // (with an ERROR line); a body without the version takes the header's.
  static Document* decode(const std::string& bytes, DocumentFactory factory);
};

}  // namespace base
