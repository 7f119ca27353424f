// The node of a result tree: a reference-counted record whose fields are
// described once by its class's element list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/document/element.h"
#include "base/document/mustache.h"
#include "base/refcountable.h"

namespace base {

// Base of every node class. A new node holds one reference, its creator's.
// A node owns the children in its elements of types 10, 11 and 12: each
// class's destructor releases them, and a setter that replaces a child
// releases the old one and takes over the caller's reference to the new.
//
// Element schemas are not recursive (no class lists itself, directly or
// through its children), so the depth of a tree, and of the walks below,
// is fixed by the node classes and not by the data.
class Node : public Refcountable {
 public:
  Node() = default;
  // Children are owned; a copy would release them twice.
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() override = default;

  // The class's element list: built once on first call, fixed order, alive
  // until the process ends.
  virtual const std::vector<ElementDescriptor>& elements() const = 0;

  // A new map (the caller's) holding, for each element in list order, types
  // 1 to 5 as scalar values and type 10 as an array of the children's own
  // render contexts, under the element's name. Other types are left out.
  // Classes that add computed values call this first and add to its result.
  virtual std::unique_ptr<mustache::HashMap> render_context() const;

  // The class's element name, the node's XML tag ("platform", "section"...).
  virtual std::string name() const = 0;

  // Releases every node of `nodes`; the list itself is left as it is.
  virtual void release_nodes(NodeList* nodes);

  // The concatenated checksum pieces of the elements not excluded from it,
  // with no separators: integers and integer-list items in decimal, texts as
  // their bytes, children's checksum texts (a node map's key before each
  // child), nothing for a null child, floats, doubles, double lists and
  // text-to-int maps.
  virtual std::string checksum_text() const;

  // The address of `element`'s field in this node; T must be the field type
  // of the element's type code.
  template <class T>
  T* element_ptr(const ElementDescriptor& element) {
    return static_cast<T*>(element.accessor(this));
  }
  template <class T>
  const T* element_ptr(const ElementDescriptor& element) const {
    // The accessor only computes an address; nothing is written through it.
    return static_cast<const T*>(element.accessor(const_cast<Node*>(this)));
  }

 protected:
  // Releases `child` when it is not null.
  static void release_node(Node* child);
  // Stores `child` in `slot`, taking over the caller's reference, and
  // releases the child held before (if any).
  static void replace_child(Node** slot, Node* child);
  // Appends `child` to `children`, taking over the caller's reference; when
  // the list cannot grow, releases `child` and rethrows.
  static void append_child(NodeList* children, Node* child);
};

}  // namespace base
