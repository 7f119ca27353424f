/*
 * Turns a document into one flat record and builds a document back from such a record, driven by
 * each node's element list rather than by its class. Going out, encode() fills in the version and
 * type and encode_node() appends the fields, calling itself for children. Coming back, decode()
 * tests the header, has the factory make the object, then lets decode_node() read tag after tag
 * and hand each value to decode_element(), which reaches nested nodes through decode_child(). Both
 * directions number elements by position, and one iterator moves through the whole payload.
 */
#include "base/document/binary_encoder.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/logging.h"

namespace base {

namespace {

// Element positions serve as tags, so this value must stay outside them: a list of at most 255
// elements uses 0 to 254.
constexpr int32_t kEndTag = 255;
// The payload size sits at offset 0, so three four-byte fields at 0, 4 and 8 fill these 12 bytes
// exactly.
constexpr size_t kHeaderSize = 12;
constexpr size_t kVersionOffset = 4;
constexpr size_t kTypeOffset = 8;

bool is_accepted_version(int32_t version) {
  return version == 1 || version == 5 || version == 6 || version == 7;
}

// Payload bytes from `cursor` (null: the payload's start) to its end.
uint64_t bytes_left(const Pickle& pickle, const char* cursor) {
  const char* start = pickle.data() + pickle.header_size();
  const char* end = start + pickle.payload_size();
  if (cursor == nullptr) cursor = start;
  // A cursor outside the payload yields 0, so decode_array() then accepts nothing but an empty
  // list.
  if (cursor < start || cursor > end) return 0;
  return static_cast<uint64_t>(end - cursor);
}

void log_failed(const char* operation) { LOG(ERROR) << operation << " failed"; }

// One overload per item type lets write_list() and decode_array() stay single templates; a new
// list kind needs a matching pair here.
bool write_item(Pickle* pickle, double value) { return pickle->write_double(value); }
bool write_item(Pickle* pickle, int32_t value) { return pickle->write_int32(value); }
bool write_item(Pickle* pickle, int64_t value) { return pickle->write_int64(value); }

bool read_item(const Pickle& pickle, const char** iterator, double* value) {
  return pickle.read_double(iterator, value);
}
bool read_item(const Pickle& pickle, const char** iterator, int32_t* value) {
  return pickle.read_int32(iterator, value);
}
bool read_item(const Pickle& pickle, const char** iterator, int64_t* value) {
  return pickle.read_int64(iterator, value);
}

template <class T>
bool write_list(Pickle* pickle, const std::vector<T>& items) {
  // The count travels as an int32, so a longer list is refused before its count is written. The
  // tag has already gone out by then, and the false result makes encode() throw.
  if (items.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  if (!pickle->write_int32(static_cast<int32_t>(items.size()))) return false;
  for (const T& item : items) {
    if (!write_item(pickle, item)) return false;
  }
  return true;
}

// A count, then that many items. The count is checked against the bytes
// left before the list is resized: a forged count must not reserve memory
// the record cannot back.
template <class T>
bool decode_array(std::vector<T>* list, const Pickle& pickle, const char** iterator) {
  int32_t length;
  if (!pickle.read_int32(iterator, &length)) {
    log_failed("pickle->read_int32(iterator, &length)");
    return false;
  }
  if (length < 0) return false;
  // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 20 bytes
  // left and 8-byte items, 20 / 8 gives 2, so a count of 3 is refused while 2 goes on to the
  // reads.
  if (static_cast<uint64_t>(length) > bytes_left(pickle, *iterator) / sizeof(T)) return false;
  // The resize also drops surplus items of earlier contents, so a repeated list tag replaces the
  // list instead of appending to it.
  list->resize(static_cast<size_t>(length));
  for (T& item : *list) {
    T value;
    if (!read_item(pickle, iterator, &value)) {
      log_failed("pickle->read<T>(iterator, &value)");
      return false;
    }
    item = value;
  }
  return true;
}

// Entries are inserted one by one, so a short payload fails at its first
// missing byte without anything reserved up front.
bool decode_map(StringIntMap* map, const Pickle& pickle, const char** iterator) {
  int32_t length;
  if (!pickle.read_int32(iterator, &length)) {
    log_failed("pickle->read_int32(iterator, &length)");
    return false;
  }
  for (int32_t i = 0; i < length; ++i) {
    // Key and value are both read before the insertion, so a truncated entry leaves no half-filled
    // one in the map.
    std::string key;
    int32_t value;
    if (!pickle.read_string(iterator, &key)) {
      log_failed("pickle->read_string(iterator, &key)");
      return false;
    }
    if (!pickle.read_int32(iterator, &value)) {
      log_failed("pickle->read_int32(iterator, &value)");
      return false;
    }
    map->emplace(std::move(key), value);  // an earlier entry of the key stays
  }
  return true;
}

// A new child of `element`'s class filled from the encoding; null (the
// child released, the failure logged) when its decode fails.
Node* decode_child(const ElementDescriptor& element, const Pickle& pickle, const char** iterator) {
  // The factory's reference is held here until the decode succeeds; it then passes to the caller,
  // which must store or release the child.
  Node* child = element.factory();
  if (!decode_node(child, pickle, iterator)) {
    log_failed("decode_node(child, pickle, iterator)");
    child->release();
    return nullptr;
  }
  return child;
}

bool decode_children(Node* node, const ElementDescriptor& element, const Pickle& pickle,
                     const char** iterator) {
  int32_t length;
  if (!pickle.read_int32(iterator, &length)) {
    log_failed("pickle->read_int32(iterator, &length)");
    return false;
  }
  if (length < 0) return false;
  NodeList* children = node->element_ptr<NodeList>(element);
  // Nothing is reserved for the count. Each child takes at least the four bytes of its end marker,
  // so an excessive count fails in decode_child() once the payload runs out.
  for (int32_t i = 0; i < length; ++i) {
    Node* child = decode_child(element, pickle, iterator);
    if (child == nullptr) return false;
    try {
      // Growing the list can throw while the child is not yet in it, so its reference is given up
      // in the handler; children already appended stay with the node.
      children->push_back(child);
    } catch (...) {
      child->release();
      throw;
    }
  }
  return true;
}

// Reads the value of `element` (the tag already read) into `node`.
bool decode_element(Node* node, const ElementDescriptor& element, const Pickle& pickle,
                    const char** iterator) {
  // The type code decides which field type the accessor's address is read as, so each case must
  // name the type that ElementType lists for its code. Scalars and texts are read straight into
  // the field.
  switch (element.type) {
    case kElementInt32:
      if (pickle.read_int32(iterator, node->element_ptr<int32_t>(element))) return true;
      log_failed("pickle->read_int32(iterator, node->element_ptr<int32_t>(element))");
      return false;
    case kElementInt64:
      if (pickle.read_int64(iterator, node->element_ptr<int64_t>(element))) return true;
      log_failed("pickle->read_int64(iterator, node->element_ptr<int64_t>(element))");
      return false;
    case kElementFloat:
      if (pickle.read_float(iterator, node->element_ptr<float>(element))) return true;
      log_failed("pickle->read_float(iterator, node->element_ptr<float>(element))");
      return false;
    case kElementDouble:
      if (pickle.read_double(iterator, node->element_ptr<double>(element))) return true;
      log_failed("pickle->read_double(iterator, node->element_ptr<double>(element))");
      return false;
    case kElementString:
      if (pickle.read_string(iterator, node->element_ptr<std::string>(element))) return true;
      log_failed("pickle->read_string(iterator, node->element_ptr<std::string>(element))");
      return false;
    case kElementStringIntMap:
      return decode_map(node->element_ptr<StringIntMap>(element), pickle, iterator);
    case kElementDoubleList:
      if (decode_array(node->element_ptr<std::vector<double>>(element), pickle, iterator))
        return true;
      log_failed("decode_array(node->element_ptr<std::vector<double>>(element), pickle, iterator)");
      return false;
    case kElementInt32List:
      if (decode_array(node->element_ptr<std::vector<int32_t>>(element), pickle, iterator))
        return true;
      log_failed(
          "decode_array(node->element_ptr<std::vector<int32_t>>(element), pickle, iterator)");
      return false;
    case kElementInt64List:
      if (decode_array(node->element_ptr<std::vector<int64_t>>(element), pickle, iterator))
        return true;
      log_failed(
          "decode_array(node->element_ptr<std::vector<int64_t>>(element), pickle, iterator)");
      return false;
    case kElementNodeList:
      return decode_children(node, element, pickle, iterator);
    case kElementNode: {
      // The new child is complete before the slot changes, so a failed decode leaves the old child
      // in place. The old one, perhaps made by the node's constructor, is released only after the
      // slot points to its successor.
      Node* child = decode_child(element, pickle, iterator);
      if (child == nullptr) return false;
      Node** slot = node->element_ptr<Node*>(element);
      Node* previous = *slot;
      *slot = child;
      if (previous != nullptr) previous->release();
      return true;
    }
    default:
      // Node maps and unknown codes carry no value.
      return true;
  }
}

}  // namespace

bool encode_node(const Node& node, Pickle* pickle) {
  const std::vector<ElementDescriptor>& elements = node.elements();
  for (size_t index = 0; index < elements.size(); ++index) {
    const ElementDescriptor& element = elements[index];
    // The position is the tag, so inserting or reordering elements in a class's list changes the
    // meaning of records already stored. An element that is skipped still uses up its number.
    const auto tag = static_cast<int32_t>(index);
    // Starts true so that an element with nothing to write, such as a null child, does not count
    // as a failure.
    bool written = true;
    switch (element.type) {
      case kElementInt32:
        written = pickle->write_int32(tag) &&
                  pickle->write_int32(*node.element_ptr<int32_t>(element));
        break;
      case kElementInt64:
        written = pickle->write_int32(tag) &&
                  pickle->write_int64(*node.element_ptr<int64_t>(element));
        break;
      case kElementFloat:
        written = pickle->write_int32(tag) && pickle->write_float(*node.element_ptr<float>(element));
        break;
      case kElementDouble:
        written =
            pickle->write_int32(tag) && pickle->write_double(*node.element_ptr<double>(element));
        break;
      case kElementString:
        // Every byte, NUL bytes included.
        written = pickle->write_int32(tag) &&
                  pickle->write_string(*node.element_ptr<std::string>(element));
        break;
      case kElementStringIntMap: {
        const StringIntMap& map = *node.element_ptr<StringIntMap>(element);
        // The size test comes first, so an oversized map adds no bytes of its own. Entries follow
        // in the unordered map's iteration order, so equal maps may give different bytes.
        written = map.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()) &&
                  pickle->write_int32(tag) &&
                  pickle->write_int32(static_cast<int32_t>(map.size()));
        for (auto it = map.begin(); written && it != map.end(); ++it)
          written = pickle->write_string(it->first) && pickle->write_int32(it->second);
        break;
      }
      case kElementDoubleList:
        written = pickle->write_int32(tag) &&
                  write_list(pickle, *node.element_ptr<std::vector<double>>(element));
        break;
      case kElementInt32List:
        written = pickle->write_int32(tag) &&
                  write_list(pickle, *node.element_ptr<std::vector<int32_t>>(element));
        break;
      case kElementInt64List:
        written = pickle->write_int32(tag) &&
                  write_list(pickle, *node.element_ptr<std::vector<int64_t>>(element));
        break;
      case kElementNodeList: {
        const NodeList& children = *node.element_ptr<NodeList>(element);
        written = children.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()) &&
                  pickle->write_int32(tag) &&
                  pickle->write_int32(static_cast<int32_t>(children.size()));
        // Each child closes with its own end marker, so the list needs only a count and no byte
        // lengths.
        for (auto it = children.begin(); written && it != children.end(); ++it)
          written = encode_node(**it, pickle);
        break;
      }
      case kElementNode: {
        const Node* child = *node.element_ptr<Node*>(element);
        if (child != nullptr) written = pickle->write_int32(tag) && encode_node(*child, pickle);
        break;
      }
      default:
        // Node maps and unknown codes are not written at all.
        break;
    }
    if (!written) return false;
  }
  return pickle->write_int32(kEndTag);
}

bool decode_node(Node* node, const Pickle& pickle, const char** iterator) {
  const std::vector<ElementDescriptor>& elements = node->elements();
  for (;;) {
    int32_t tag;
    if (!pickle.read_int32(iterator, &tag)) {
      log_failed("pickle->read_int32(iterator, &tag)");
      return false;
    }
    // The end marker is tested first because the range check below would refuse 255. In a nested
    // node it ends only that child, and the parent reads on from the same iterator.
    if (tag == kEndTag) return true;
    // A class with 8 elements accepts tags 0 to 7. A tag such as 8 or -1 ends the decode: with no
    // descriptor the value's length is unknown, so it cannot be skipped.
    if (tag < 0 || static_cast<size_t>(tag) >= elements.size()) return false;
    if (!decode_element(node, elements[static_cast<size_t>(tag)], pickle, iterator)) return false;
  }
}

std::string BinaryEncoder::encode(const Document& document) {
  // The 12 header bytes go ahead of the payload. Only version and type are filled in here, as the
  // pickle itself keeps the payload size in the first four.
  Pickle pickle(static_cast<int>(kHeaderSize));
  const int32_t version = document.document_version();
  const int32_t type = document.document_type();
  std::memcpy(pickle.mutable_data() + kVersionOffset, &version, sizeof version);
  std::memcpy(pickle.mutable_data() + kTypeOffset, &type, sizeof type);
  // A partial record would read back as a different document.
  if (!encode_node(document, &pickle))
    throw std::length_error("The document does not fit in a binary record");
  // Built from pointer and length, since the record contains zero bytes that would end a C string
  // early.
  return std::string(pickle.data(), pickle.size());
}

Document* BinaryEncoder::decode(const std::string& bytes, DocumentFactory factory) {
  // The view below takes an int length.
  if (bytes.size() < kHeaderSize ||
      bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    return nullptr;
  uint32_t payload_size;
  int32_t version;
  int32_t type;
  // Copied out with memcpy because the string's bytes need not be aligned for four-byte integers.
  std::memcpy(&payload_size, bytes.data(), sizeof payload_size);
  std::memcpy(&version, bytes.data() + kVersionOffset, sizeof version);
  std::memcpy(&type, bytes.data() + kTypeOffset, sizeof type);
  // A 100-byte record must state 88. The length test above keeps this subtraction from wrapping
  // below zero.
  if (payload_size != bytes.size() - kHeaderSize) return nullptr;
  if (!is_accepted_version(version)) return nullptr;

  // From here this function holds the document's one reference, so the failure paths below release
  // it before they leave.
  Document* document = factory(type);
  if (document == nullptr) return nullptr;
  // A body without its version tag keeps the header's.
  for (const ElementDescriptor& element : document->elements())
    if (element.name == "document_version") *document->element_ptr<int32_t>(element) = version;
  const Pickle pickle(bytes.data(), static_cast<int>(bytes.size()));
  const char* iterator = nullptr;
  try {
    if (!decode_node(document, pickle, &iterator)) {
      document->release();
      return nullptr;
    }
  } catch (...) {
    document->release();
    throw;
  }
  // The header chose the class and encode() writes the header from these
  // fields: a body naming another type or version would make a document
  // that claims a kind it is not and whose own record reads otherwise.
  if (document->document_type() != type || document->document_version() != version) {
    // The message reads the document's fields, so it has to come before the release.
    LOG(ERROR) << "BinaryEncoder::decode(): the record's header says type " << type
               << " version " << version << ", its body type " << document->document_type()
               << " version " << document->document_version();
    document->release();
    return nullptr;
  }
  // Runs last because both the stored checksum and the fields it covers come from the body.
  document->verify_checksum();
  return document;
}

}  // namespace base
