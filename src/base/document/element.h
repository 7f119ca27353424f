// The element schema: how a node class declares its serialisable fields once,
// so that the encoders, the checksum and the render context can walk any
// node without knowing its class.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace base {

class Node;

// The kind of one element; the code fixes the type of the field that the
// element's accessor points to. Walkers ignore any other code.
enum ElementType : int32_t {
  kElementInt32 = 1,          // int32_t
  kElementInt64 = 2,          // int64_t
  kElementFloat = 3,          // float
  kElementDouble = 4,         // double
  kElementString = 5,         // std::string
  kElementStringIntMap = 6,   // StringIntMap
  kElementDoubleList = 7,     // std::vector<double>
  kElementInt32List = 8,      // std::vector<int32_t>
  kElementInt64List = 9,      // std::vector<int64_t>
  kElementNodeList = 10,      // NodeList, children owned
  kElementNodeMap = 11,       // NodeMap, children owned
  kElementNode = 12,          // Node*, owned, may be null
};

// Field types of the container kinds. Child fields are held as Node* so that
// a walker can read them through one type whatever the child class is; a
// list never holds null.
using StringIntMap = std::unordered_map<std::string, int32_t>;
using NodeList = std::vector<Node*>;
using NodeMap = std::map<std::string, Node*>;

// The address of the element's field inside the given node (never null).
using ElementAccessor = std::function<void*(Node*)>;
// A new, empty node of the child class, holding one reference.
using NodeFactory = Node* (*)();

// One element of a node class. Its position in the class's list is its
// binary tag, so a list holds at most 255 elements.
struct ElementDescriptor {
  ElementDescriptor(int32_t type, std::string name, bool optional,
                    bool excluded_from_checksum, ElementAccessor accessor,
                    NodeFactory factory);

  int32_t type;                 // an ElementType code
  std::string name;             // JSON key, XML tag, render-context key
  bool optional;                // a JSON object may lack the key
  bool excluded_from_checksum;  // contributes nothing to the checksum text
  ElementAccessor accessor;
  NodeFactory factory;          // types 10, 11, 12 only; null otherwise
};

// Flags of make_element and make_child_element, combined with "|".
enum ElementFlags : unsigned {
  kElementRequired = 0,
  kElementOptional = 1,
  kElementExcludedFromChecksum = 2,
};

namespace detail {

// The element type code of a field type; 0 for a type that is none.
template <class T> inline constexpr int32_t kElementTypeOf = 0;
template <> inline constexpr int32_t kElementTypeOf<int32_t> = kElementInt32;
template <> inline constexpr int32_t kElementTypeOf<int64_t> = kElementInt64;
template <> inline constexpr int32_t kElementTypeOf<float> = kElementFloat;
template <> inline constexpr int32_t kElementTypeOf<double> = kElementDouble;
template <> inline constexpr int32_t kElementTypeOf<std::string> = kElementString;
template <> inline constexpr int32_t kElementTypeOf<StringIntMap> = kElementStringIntMap;
template <> inline constexpr int32_t kElementTypeOf<std::vector<double>> = kElementDoubleList;
template <> inline constexpr int32_t kElementTypeOf<std::vector<int32_t>> = kElementInt32List;
template <> inline constexpr int32_t kElementTypeOf<std::vector<int64_t>> = kElementInt64List;
template <> inline constexpr int32_t kElementTypeOf<NodeList> = kElementNodeList;
template <> inline constexpr int32_t kElementTypeOf<NodeMap> = kElementNodeMap;
template <> inline constexpr int32_t kElementTypeOf<Node*> = kElementNode;

template <class C, class T>
ElementAccessor accessor_of(T C::*field) {
  return [field](Node* node) -> void* { return &(static_cast<C*>(node)->*field); };
}

template <class T>
Node* create_node() {
  return new T();
}

}  // namespace detail

// The descriptor of a scalar, text, map or list field of class C; the type
// code follows from the field's type, so code and field cannot disagree.
template <class C, class T>
ElementDescriptor make_element(std::string name, T C::*field,
                               unsigned flags = kElementRequired) {
  constexpr int32_t type = detail::kElementTypeOf<T>;
  static_assert(type >= kElementInt32 && type <= kElementInt64List,
                "not a scalar, text, map or list field; children need make_child_element");
  return ElementDescriptor(type, std::move(name), (flags & kElementOptional) != 0,
                           (flags & kElementExcludedFromChecksum) != 0,
                           detail::accessor_of(field), nullptr);
}

// The descriptor of a child field (NodeList, NodeMap or Node*) of class C
// whose children are of class Child; the decoders make them with `new Child`.
template <class Child, class C, class T>
ElementDescriptor make_child_element(std::string name, T C::*field,
                                     unsigned flags = kElementRequired) {
  constexpr int32_t type = detail::kElementTypeOf<T>;
  static_assert(type >= kElementNodeList && type <= kElementNode,
                "not a child field: use NodeList, NodeMap or Node*");
  static_assert(std::is_base_of_v<Node, Child>, "children are nodes");
  return ElementDescriptor(type, std::move(name), (flags & kElementOptional) != 0,
                           (flags & kElementExcludedFromChecksum) != 0,
                           detail::accessor_of(field), &detail::create_node<Child>);
}

}  // namespace base
