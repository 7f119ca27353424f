/*
 * Turns a node's fields into a map for template rendering and into a text for checksums, and
 * manages the references a node holds on its children. Both conversions walk the element list and
 * switch on the type code, which decides the C++ type given to element_ptr. They recurse through
 * virtual calls on the children, so a class that overrides a conversion also takes effect inside
 * its parent's result.
 */
#include "base/document/node.h"

#include <cstdint>
#include <string>
#include <vector>

namespace base {

std::unique_ptr<mustache::HashMap> Node::render_context() const {
  auto context = std::make_unique<mustache::HashMap>();
  for (const ElementDescriptor& element : elements()) {
    switch (element.type) {
      case kElementInt32:
        context->set(element.name, new mustache::Value<int>(*element_ptr<int32_t>(element)));
        break;
      case kElementInt64:
        context->set(element.name, new mustache::Value<long>(*element_ptr<int64_t>(element)));
        break;
      case kElementFloat:
        context->set(element.name, new mustache::Value<float>(*element_ptr<float>(element)));
        break;
      case kElementDouble:
        context->set(element.name, new mustache::Value<double>(*element_ptr<double>(element)));
        break;
      case kElementString:
        context->set(element.name,
                     new mustache::Value<std::string>(*element_ptr<std::string>(element)));
        break;
      case kElementNodeList: {
        auto children = std::make_unique<mustache::Array>();
        for (const Node* child : *element_ptr<NodeList>(element)) {
          // Null children leave no gap: a list of a, null and b gives an array of two entries, so
          // positions in the two can differ.
          if (child != nullptr) children->append(child->render_context().release());
        }
        context->set(element.name, children.release());
        break;
      }
      default:
        break;
    }
  }
  return context;
}

void Node::release_nodes(NodeList* nodes) {
  // The list keeps its pointers, which may dangle once these references are gone, so it must be
  // cleared or refilled before it is walked again.
  for (Node* node : *nodes) release_node(node);
}

std::string Node::checksum_text() const {
  std::string text;
  for (const ElementDescriptor& element : elements()) {
    if (element.excluded_from_checksum) continue;
    switch (element.type) {
      case kElementInt32:
        text += std::to_string(*element_ptr<int32_t>(element));
        break;
      case kElementInt64:
        text += std::to_string(*element_ptr<int64_t>(element));
        break;
      case kElementString:
        text += *element_ptr<std::string>(element);
        break;
      case kElementInt32List:
        for (int32_t item : *element_ptr<std::vector<int32_t>>(element))
          text += std::to_string(item);
        break;
      case kElementInt64List:
        for (int64_t item : *element_ptr<std::vector<int64_t>>(element))
          text += std::to_string(item);
        break;
      case kElementNodeList:
        for (const Node* child : *element_ptr<NodeList>(element)) {
          if (child != nullptr) text += child->checksum_text();
        }
        break;
      case kElementNodeMap:
        for (const auto& [key, child] : *element_ptr<NodeMap>(element)) {
          // Added before the null test, so a key without a child still counts towards the
          // checksum.
          text += key;
          if (child != nullptr) text += child->checksum_text();
        }
        break;
      case kElementNode: {
        const Node* child = *element_ptr<Node*>(element);
        if (child != nullptr) text += child->checksum_text();
        break;
      }
      default:
        // Floats, doubles, double lists and maps of numbers are left out of
        // the checksum, and so are unknown codes.
        break;
    }
  }
  return text;
}

void Node::release_node(Node* child) {
  if (child != nullptr) child->release();
}

void Node::replace_child(Node** slot, Node* child) {
  Node* previous = *slot;
  *slot = child;
  // Comes last so that the slot never points at a node whose reference was just dropped. Storing
  // the child already held works if the caller brings a reference of its own: one is dropped, the
  // other stays.
  release_node(previous);
}

void Node::append_child(NodeList* children, Node* child) {
  try {
    children->push_back(child);
  } catch (...) {
    // The caller has already given up its reference, so without this release the child would be
    // left with no owner.
    release_node(child);
    throw;
  }
}

}  // namespace base
