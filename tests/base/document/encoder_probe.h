// Node classes for the encoder tests: one field of every element type, and
// a minimal document with a fixed checksum key.
#pragma once

#include <string>
#include <vector>

#include "base/document/document.h"
#include "base/document/node.h"
#include "base/document/system_metric_node.h"

namespace base {
namespace test_probe {

// Tags: 0 i32, 1 i64, 2 f, 3 s, 4 d, 5 counts, 6 doubles, 7 ints, 8 longs,
// 9 list, 10 map, 11 child, 12 opt (optional), 13 an unknown type code.
class ProbeNode : public Node {
 public:
  ~ProbeNode() override {
    release_nodes(&list);
    for (auto& entry : map) release_node(entry.second);
    release_node(child);
  }

  const std::vector<ElementDescriptor>& elements() const override {
    static const std::vector<ElementDescriptor> kElements = {
        make_element("i32", &ProbeNode::i32),
        make_element("i64", &ProbeNode::i64),
        make_element("f", &ProbeNode::f),
        make_element("s", &ProbeNode::s),
        make_element("d", &ProbeNode::d),
        make_element("counts", &ProbeNode::counts),
        make_element("doubles", &ProbeNode::doubles),
        make_element("ints", &ProbeNode::ints),
        make_element("longs", &ProbeNode::longs),
        make_child_element<SystemMetricNode>("list", &ProbeNode::list),
        make_child_element<SystemMetricNode>("map", &ProbeNode::map),
        make_child_element<SystemMetricNode>("child", &ProbeNode::child),
        make_element("opt", &ProbeNode::opt, kElementOptional),
        // Points at i32: a walker that did not skip the code would show it.
        ElementDescriptor(13, "unknown", false, false,
                          [](Node* node) -> void* { return &static_cast<ProbeNode*>(node)->i32; },
                          nullptr),
    };
    return kElements;
  }
  std::string name() const override { return "probe"; }

  int32_t i32 = 0;
  int64_t i64 = 0;
  float f = 0;
  std::string s;
  double d = 0;
  StringIntMap counts;
  std::vector<double> doubles;
  std::vector<int32_t> ints;
  std::vector<int64_t> longs;
  NodeList list;
  NodeMap map;
  Node* child = nullptr;
  int32_t opt = 0;
};

// A node of no elements.
class EmptyNode : public Node {
 public:
  const std::vector<ElementDescriptor>& elements() const override {
    static const std::vector<ElementDescriptor> kElements;
    return kElements;
  }
  std::string name() const override { return "empty"; }
};

constexpr char kProbeKey[] = "0123456789abcdef0123456789abcdef01234567";

// Document's own eight elements, version 7.
class ProbeDocument : public Document {
 public:
  explicit ProbeDocument(int32_t type) : Document(type, 7) {}
  std::string name() const override { return "probe_document"; }
  std::string checksum_key() const override { return kProbeKey; }
  void set_build(int32_t build) { build_ = build; }
  void set_branch(const std::string& branch) { branch_ = branch; }
};

// Type 0 only.
inline Document* make_probe_document(int32_t type) {
  return type == 0 ? new ProbeDocument(type) : nullptr;
}

inline SystemMetricNode* metric(int32_t id, const std::string& value, int64_t ivalue) {
  auto* node = new SystemMetricNode(id, value);
  node->set_ivalue(ivalue);
  return node;
}

}  // namespace test_probe
}  // namespace base
