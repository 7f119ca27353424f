/*
 * Converts node trees to jansson objects and back by walking a node's element descriptors, whose
 * type selects the C++ field to read or write. encode() recurses into child nodes and hands its
 * caller one reference. decode() parses the text, asks the factory for a document of the stored
 * type, fills it through decode_node() and tests the checksum last. decode_node() reaches child
 * nodes through decode_element() and decode_child(), so a tree is filled depth first. JSON
 * containers under construction sit in a JsonPtr until a jansson call takes the reference over,
 * while nodes are released by hand when filling or storing them throws.
 */
#include "base/document/json_encoder.h"

#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "base/logging.h"

namespace base {

namespace {

// Makes a unique_ptr own one jansson reference: letting go lowers the count, so a value that
// another container also holds lives on.
struct JsonDeleter {
  void operator()(json_t* value) const { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

// A new container; jansson answers null only when it has no memory.
JsonPtr new_container(json_t* container) {
  if (container == nullptr) throw std::bad_alloc();
  return JsonPtr(container);
}

// jansson refuses null values (a non-finite real, a string that is not
// UTF-8) and keys that are not UTF-8: the member is then left out.
void set_member(json_t* object, const std::string& key, json_t* value) {
  // The call takes over the reference to `value` even when it fails, so a refused member does not
  // leak and the caller must not use `value` afterwards.
  json_object_set_new(object, key.c_str(), value);
}

// The overload picks the JSON kind from the C++ type. That matters on the way back, since
// json_real_value() gives 0.0 for a JSON integer.
json_t* json_number(double value) { return json_real(value); }
json_t* json_number(int32_t value) { return json_integer(value); }
json_t* json_number(int64_t value) { return json_integer(value); }

template <class T>
json_t* number_array(const std::vector<T>& items) {
  JsonPtr array = new_container(json_array());
  // A null from json_number() fails the append without leaving a gap, so later items move down:
  // 1.5, NaN, 2.5 becomes [1.5, 2.5].
  for (const T& item : items) json_array_append_new(array.get(), json_number(item));
  return array.release();
}

template <class T>
void read_numbers(json_t* value, std::vector<T>* items) {
  // Anything but an array counts as size 0, so resize() then empties the list instead of keeping
  // its earlier items.
  const size_t size = json_is_array(value) ? json_array_size(value) : 0;
  items->resize(size);
  for (size_t i = 0; i < size; ++i) {
    json_t* item = json_array_get(value, i);
    // Items are not converted between JSON kinds: a double list read from [1, 2.5] holds 0.0 and
    // 2.5, because the 1 is an integer.
    if constexpr (std::is_same_v<T, double>) {
      (*items)[i] = json_real_value(item);
    } else {
      (*items)[i] = static_cast<T>(json_integer_value(item));
    }
  }
}

// A new child of `element`'s class filled from `value`; its own result
// does not matter to the parent.
Node* decode_child(const ElementDescriptor& element, json_t* value) {
  Node* child = element.factory();
  try {
    JSONEncoder::decode_node(child, value);
  } catch (...) {
    // The factory's reference is still held here alone, so the child must be released before the
    // exception passes on.
    child->release();
    throw;
  }
  return child;
}

// Takes over the caller's reference to `child` and drops the one the slot held. The slot changes
// first, so it does not point at a released node.
void replace(Node** slot, Node* child) {
  Node* previous = *slot;
  *slot = child;
  if (previous != nullptr) previous->release();
}

// The type given to element_ptr must be the field's real type. encode() has the same pairing, so a
// new element type needs a case in both switches.
void decode_element(Node* node, const ElementDescriptor& element, json_t* value) {
  switch (element.type) {
    case kElementInt32:
      *node->element_ptr<int32_t>(element) = static_cast<int32_t>(json_integer_value(value));
      break;
    case kElementInt64:
      *node->element_ptr<int64_t>(element) = json_integer_value(value);
      break;
    case kElementFloat:
      *node->element_ptr<float>(element) = static_cast<float>(json_real_value(value));
      break;
    case kElementDouble:
      *node->element_ptr<double>(element) = json_real_value(value);
      break;
    case kElementString:
      // Without this test a mistyped value would touch the text; as it stands the field is left
      // alone, where the numeric cases store 0.
      if (json_is_string(value))
        node->element_ptr<std::string>(element)->assign(json_string_value(value),
                                                        json_string_length(value));
      break;
    case kElementStringIntMap: {
      StringIntMap* map = node->element_ptr<StringIntMap>(element);
      const char* key;
      json_t* item;
      json_object_foreach(value, key, item) {
        // An earlier entry of the key stays.
        map->emplace(key, static_cast<int32_t>(json_integer_value(item)));
      }
      break;
    }
    case kElementDoubleList:
      read_numbers(value, node->element_ptr<std::vector<double>>(element));
      break;
    case kElementInt32List:
      read_numbers(value, node->element_ptr<std::vector<int32_t>>(element));
      break;
    case kElementInt64List:
      read_numbers(value, node->element_ptr<std::vector<int64_t>>(element));
      break;
    case kElementNodeList: {
      NodeList* children = node->element_ptr<NodeList>(element);
      size_t index;
      json_t* item;
      // The loop does not run for a value that is not an array. Children go behind those already
      // in the list, which is not cleared first, unlike the number lists.
      json_array_foreach(value, index, item) {
        Node* child = decode_child(element, item);
        try {
          children->push_back(child);
        } catch (...) {
          child->release();
          throw;
        }
      }
      break;
    }
    case kElementNodeMap: {
      NodeMap* children = node->element_ptr<NodeMap>(element);
      const char* key;
      json_t* item;
      json_object_foreach(value, key, item) {
        Node* child = decode_child(element, item);
        Node** slot;
        try {
          // Looking up the slot may have to insert the key and can throw, so it is kept apart from
          // replace(), and the child is released if it fails.
          slot = &(*children)[key];
        } catch (...) {
          child->release();
          throw;
        }
        replace(slot, child);
      }
      break;
    }
    case kElementNode:
      // The child is complete before replace() runs, so an exception while filling it leaves the
      // old child in place.
      replace(node->element_ptr<Node*>(element), decode_child(element, value));
      break;
    default:
      break;
  }
}

}  // namespace

json_t* JSONEncoder::encode(const Node& node) {
  JsonPtr object = new_container(json_object());
  for (const ElementDescriptor& element : node.elements()) {
    json_t* target = object.get();
    switch (element.type) {
      case kElementInt32:
        set_member(target, element.name, json_integer(*node.element_ptr<int32_t>(element)));
        break;
      case kElementInt64:
        set_member(target, element.name, json_integer(*node.element_ptr<int64_t>(element)));
        break;
      case kElementFloat:
        set_member(target, element.name, json_real(*node.element_ptr<float>(element)));
        break;
      case kElementDouble:
        set_member(target, element.name, json_real(*node.element_ptr<double>(element)));
        break;
      case kElementString:
        set_member(target, element.name,
                   json_string(node.element_ptr<std::string>(element)->c_str()));
        break;
      case kElementStringIntMap: {
        JsonPtr map = new_container(json_object());
        for (const auto& [key, value] : *node.element_ptr<StringIntMap>(element))
          set_member(map.get(), key, json_integer(value));
        set_member(target, element.name, map.release());
        break;
      }
      case kElementDoubleList:
        set_member(target, element.name,
                   number_array(*node.element_ptr<std::vector<double>>(element)));
        break;
      case kElementInt32List:
        set_member(target, element.name,
                   number_array(*node.element_ptr<std::vector<int32_t>>(element)));
        break;
      case kElementInt64List:
        set_member(target, element.name,
                   number_array(*node.element_ptr<std::vector<int64_t>>(element)));
        break;
      case kElementNodeList: {
        JsonPtr array = new_container(json_array());
        // Each child is dereferenced without a test, so the list must hold no null; the map and
        // single-child cases do accept one.
        for (const Node* child : *node.element_ptr<NodeList>(element))
          json_array_append_new(array.get(), encode(*child));
        set_member(target, element.name, array.release());
        break;
      }
      case kElementNodeMap: {
        JsonPtr map = new_container(json_object());
        for (const auto& [key, child] : *node.element_ptr<NodeMap>(element)) {
          if (child != nullptr) set_member(map.get(), key, encode(*child));
        }
        set_member(target, element.name, map.release());
        break;
      }
      case kElementNode: {
        const Node* child = *node.element_ptr<Node*>(element);
        // The absent key counts as missing on reading: unless the element is optional,
        // decode_node() then returns false.
        if (child != nullptr) set_member(target, element.name, encode(*child));
        break;
      }
      default:
        break;
    }
  }
  return object.release();
}

bool JSONEncoder::decode_node(Node* node, json_t* object) {
  bool complete = true;
  for (const ElementDescriptor& element : node->elements()) {
    // Skipped before the lookup, so a type outside this range cannot make the result false.
    if (element.type < kElementInt32 || element.type > kElementNode) continue;
    // The reference is borrowed from `object`. The answer is also null when `object` is no JSON
    // object, while a stored JSON null is a value and counts as present.
    json_t* value = json_object_get(object, element.name.c_str());
    if (value == nullptr) {
      // The writer leaves out what jansson refuses (a non-finite real, a
      // text that is not UTF-8); stopping here would drop every later value
      // too, and with them the checksum of a genuine result.
      if (!element.optional) complete = false;
      continue;
    }
    decode_element(node, element, value);
  }
  return complete;
}

int32_t JSONEncoder::document_type(json_t* object) {
  json_t* value = json_object_get(object, "document_type");
  if (value == nullptr) return -1;
  return static_cast<int32_t>(json_integer_value(value));
}

Document* JSONEncoder::decode(const std::string& text, DocumentFactory factory) {
  json_error_t error;
  // The whole text: a NUL byte inside it is an error, not its end.
  JsonPtr root(json_loadb(text.data(), text.size(), 0, &error));
  if (root == nullptr) {
    LOG(ERROR) << "json_loads(): " << error.text;
    return nullptr;
  }
  // A root that is an array, or an object without the key, reaches the factory as type -1.
  const int32_t type = document_type(root.get());
  Document* document = factory(type);
  if (document == nullptr) {
    LOG(ERROR) << "factory() failed with type '" << type << "'";
    return nullptr;
  }
  bool decoded;
  try {
    decoded = decode_node(document, root.get());
  } catch (...) {
    document->release();
    throw;
  }
  if (!decoded) {
    LOG(ERROR) << "JSONEncoder::decode()";
    document->release();
    return nullptr;
  }
  // Comes after all elements are read, as it tests the values just stored. Its outcome does not
  // change what is returned.
  document->verify_checksum();
  return document;
}

}  // namespace base
