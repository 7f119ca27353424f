// The generic walks over a node's element list: checksum text and render
// context, for every element type, and what each leaves out.
#include "base/document/node.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/document/platform_node.h"
#include "base/document/system_metric_node.h"

namespace base {
namespace {

// The text goes in through the constructor and the number separately, so the two need not agree.
// The caller owns the node until it is put into a probe field, whose destructor releases it.
SystemMetricNode* metric(int32_t id, const std::string& value, int64_t ivalue) {
  auto* node = new SystemMetricNode(id, value);
  node->set_ivalue(ivalue);
  return node;
}

// One field of every element type, some of them also excluded from the
// checksum, and an element of an unknown type code.
class ProbeNode : public Node {
 public:
  // The probe owns the nodes in its list, map and child fields. Both single children may still be
  // null here, as they are in a new probe.
  ~ProbeNode() override {
    release_nodes(&list);
    for (auto& entry : map) release_node(entry.second);
    release_node(child);
    release_node(hidden_child);
  }

  // The walks follow this order, so the expected checksum texts start with i32 and i64. The list
  // is static: one copy serves all probes, and each descriptor finds its field through the node it
  // is given.
  const std::vector<ElementDescriptor>& elements() const override {
    static const std::vector<ElementDescriptor> kElements = {
        make_element("i32", &ProbeNode::i32),
        make_element("i64", &ProbeNode::i64),
        make_element("f", &ProbeNode::f),
        make_element("d", &ProbeNode::d),
        make_element("s", &ProbeNode::s),
        make_element("counts", &ProbeNode::counts),
        make_element("doubles", &ProbeNode::doubles),
        make_element("ints", &ProbeNode::ints),
        make_element("longs", &ProbeNode::longs),
        make_child_element<SystemMetricNode>("list", &ProbeNode::list),
        make_child_element<SystemMetricNode>("map", &ProbeNode::map),
        make_child_element<SystemMetricNode>("child", &ProbeNode::child),
        make_element("hidden_ints", &ProbeNode::hidden_ints, kElementExcludedFromChecksum),
        make_element("hidden_text", &ProbeNode::hidden_text, kElementExcludedFromChecksum),
        make_child_element<SystemMetricNode>("hidden_child", &ProbeNode::hidden_child,
                                             kElementExcludedFromChecksum),
        // Points at i32: a walker that did not skip the code would show it twice.
        ElementDescriptor(13, "unknown", false, false,
                          [](Node* node) -> void* { return &static_cast<ProbeNode*>(node)->i32; },
                          nullptr),
    };
    return kElements;
  }
  std::string name() const override { return "probe"; }

  // The zeros matter: both integers are always part of a probe's checksum text, which is why a new
  // probe gives "00" and most rows below start with it.
  int32_t i32 = 0;
  int64_t i64 = 0;
  float f = 0;
  double d = 0;
  std::string s;
  StringIntMap counts;
  std::vector<double> doubles;
  std::vector<int32_t> ints;
  std::vector<int64_t> longs;
  NodeList list;
  NodeMap map;
  Node* child = nullptr;
  // The hidden fields repeat kinds that are covered elsewhere in this class, so only the exclusion
  // flag can explain their absence from the checksum text.
  std::vector<int32_t> hidden_ints;
  std::string hidden_text;
  Node* hidden_child = nullptr;
};

// Makes a probe on the heap, because nodes end through release(), and lets `fill` set only the
// fields that a case is about.
Node* probe(const std::function<void(ProbeNode&)>& fill) {
  auto* node = new ProbeNode();
  fill(*node);
  return node;
}

// Expected texts are plain concatenations in element order. The lists {1, 23} and {12, 3} both
// give "123" after the leading "00", which pins that nothing is written between values; adding a
// separator would change the checksum of existing documents.
TEST(NodeTest, ChecksumTextJoinsCoveredValuesWithoutSeparators) {
  struct Case {
    const char* what;
    // A function rather than a node, so each node is made just before its check and released right
    // after it.
    std::function<Node*()> make;
    std::string expected;
  };
  const Case cases[] = {
      {"platform node", [] {
         // The values are set by hand instead of taken from the machine, so the expected text is
         // the same everywhere.
         auto* node = new PlatformNode();
         node->os = "Linux";
         node->architecture = "aarch64";
         node->bits = 64;
         return node;
       }, "Linuxaarch6464"},
      {"metric node", [] { return metric(5, "abc", -3); }, "5abc-3"},
      {"new probe: the two integers", [] { return probe([](ProbeNode&) {}); }, "00"},
      {"integers in decimal", [] { return probe([](ProbeNode& n) {
         // The minus sign is kept and nothing divides the two numbers: -7 and 1234567890123 give
         // "-71234567890123".
         n.i32 = -7;
         n.i64 = 1234567890123;
       }); }, "-71234567890123"},
      {"text bytes unchanged", [] { return probe([](ProbeNode& n) { n.s = "a b\tc"; }); },
       "00a b\tc"},
      {"int32 list 1, 23", [] { return probe([](ProbeNode& n) { n.ints = {1, 23}; }); }, "00123"},
      {"int32 list 12, 3", [] { return probe([](ProbeNode& n) { n.ints = {12, 3}; }); }, "00123"},
      {"int64 list", [] { return probe([](ProbeNode& n) { n.longs = {-1, 5000000000}; }); },
       "00-15000000000"},
      {"float, double, double list and map add nothing", [] { return probe([](ProbeNode& n) {
         // All four fields hold values, yet the text stays that of a new probe: a change to a
         // floating-point field or to `counts` does not alter the checksum.
         n.f = 1.5f;
         n.d = 2.5;
         n.doubles = {1.0, 2.0};
         n.counts = {{"x", 1}};
       }); }, "00"},
      {"node list in order", [] { return probe([](ProbeNode& n) {
         // Each child contributes its own checksum text, "1a2" and then "3b4", after the two
         // zeros.
         n.list = {metric(1, "a", 2), metric(3, "b", 4)};
       }); }, "001a23b4"},
      {"node map in key order, key before child", [] { return probe([](ProbeNode& n) {
         // Inserted as z then b, but walked by key: "b" and "3b4", then "z" and "1a2". The
         // insertion order therefore cannot influence the checksum.
         n.map = {{"z", metric(1, "a", 2)}, {"b", metric(3, "b", 4)}};
       }); }, "00b3b4z1a2"},
      {"present child", [] { return probe([](ProbeNode& n) { n.child = metric(5, "abc", -3); }); },
       "005abc-3"},
      {"excluded list, text and child add nothing", [] { return probe([](ProbeNode& n) {
         // Without the flag these would add "9", "x" and "5abc-3" to the text.
         n.hidden_ints = {9};
         n.hidden_text = "x";
         n.hidden_child = metric(5, "abc", -3);
       }); }, "00"},
  };
  for (const Case& c : cases) {
    Node* node = c.make();
    EXPECT_EQ(node->checksum_text(), c.expected) << c.what;
    // Also releases the metrics that the case put into the probe.
    node->release();
  }
}

// Each field is filled, so a name missing from the context is missing because of its type and not
// because it was empty.
TEST(NodeTest, RenderContextHoldsScalarsAndChildListsOnly) {
  Node* node = probe([](ProbeNode& n) {
    n.i32 = -5;
    n.i64 = 5000000000;
    // As a double this is slightly more than 0.1; the default six significant digits bring it back
    // to "0.1".
    n.f = 0.1f;
    n.d = 1e6;
    // Expected back unchanged: the context holds the raw text, and escaping is chosen when a
    // template is rendered.
    n.s = "<b>";
    n.counts = {{"x", 1}};
    n.doubles = {1.0};
    n.ints = {1};
    n.longs = {1};
    n.list = {metric(1, "a", 2), metric(3, "b", 4)};
    n.map = {{"k", metric(1, "a", 2)}};
    n.child = metric(5, "abc", -3);
  });
  // The caller owns the context, and the context owns the values in it, so the pointers from get()
  // below last only as long as it does.
  const std::unique_ptr<mustache::HashMap> context = node->render_context();
  EXPECT_EQ(context->get("i32")->str(), "-5");
  EXPECT_EQ(context->get("i64")->str(), "5000000000");
  EXPECT_EQ(context->get("f")->str(), "0.1");
  EXPECT_EQ(context->get("d")->str(), "1e+06");
  EXPECT_EQ(context->get("s")->str(), "<b>");
  // These names have no entry at all, and get() answers null for them. "unknown" is among them
  // because the walk skips a type code it does not know.
  for (const char* absent : {"counts", "doubles", "ints", "longs", "map", "child", "unknown"})
    EXPECT_EQ(context->get(absent), nullptr) << absent;

  // static_cast checks nothing at run time, so the type() assertion has to pass before size() and
  // at() are used. The same holds for the list entry cast to a hash map below.
  const auto* list = static_cast<const mustache::Array*>(context->get("list"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->type(), mustache::kObjectArray);
  ASSERT_EQ(list->size(), 2u);
  ASSERT_EQ(list->at(1)->type(), mustache::kObjectHashMap);
  // The second child, metric(3, "b", 4), so this also checks that the list order is kept.
  const auto* second = static_cast<const mustache::HashMap*>(list->at(1));
  EXPECT_EQ(second->get("id")->str(), "3");
  EXPECT_EQ(second->get("value")->str(), "b");
  node->release();
}

}  // namespace
}  // namespace base
