/*
 * Checks which links a shader graph accepts and which attributes it asks for. Each test gets a
 * fresh graph, which already holds its output node, adds nodes by type name and links an output
 * socket to an input socket. The fixture's helper checks the result of a link together with the
 * text it prints: nothing on success, a reason on refusal.
 */
#include "kits/cycles/shader_graph.h"

#include <gtest/gtest.h>

#include "kits/cycles/scene.h"

namespace ccl {
namespace {

class ShaderGraphTest : public ::testing::Test {
 protected:
  ShaderNode* add(const char* type, const char* name) {
    ShaderNode* node = graph.add(std::make_unique<ShaderNode>(NodeType::find(type)));
    // The name is what a refusal quotes, as in "bsdf" of "d".
    node->set_name(name);
    return node;
  }
  // Runs connect and returns what it printed.
  std::string connect(ShaderOutput* from, ShaderInput* to, bool expected) {
    ::testing::internal::CaptureStderr();
    // EXPECT, because a fatal ASSERT cannot be used in a function that returns a value; the
    // capture must also be ended below before another can begin.
    EXPECT_EQ(graph.connect(from, to), expected);
    return ::testing::internal::GetCapturedStderr();
  }
  ShaderGraph graph;
};

TEST_F(ShaderGraphTest, StartsWithItsOutputNode) {
  ASSERT_EQ(graph.nodes().size(), 1u);
  EXPECT_EQ(graph.output()->type()->name, "output");
  EXPECT_NE(graph.output()->input("surface"), nullptr);
}

TEST_F(ShaderGraphTest, LinksAndRelinks) {
  ShaderNode* a = add("diffuse_bsdf", "a");
  ShaderNode* b = add("emission", "b");
  ShaderInput* surface = graph.output()->input("surface");
  EXPECT_EQ(connect(a->output("bsdf"), surface, true), "");
  EXPECT_EQ(surface->link(), a->output("bsdf"));
  EXPECT_EQ(connect(b->output("emission"), surface, true), "");
  EXPECT_EQ(surface->link(), b->output("emission"));
  EXPECT_TRUE(a->output("bsdf")->links().empty()) << "the earlier link is dropped";
  ShaderNode* checker = add("checker_texture", "c");
  EXPECT_EQ(connect(checker->output("fac"), a->input("color"), true), "") << "floats feed colours";
}

TEST_F(ShaderGraphTest, RefusesWhatARendererCannotEvaluate) {
  ShaderNode* diffuse = add("diffuse_bsdf", "d");
  ShaderNode* checker = add("checker_texture", "c");
  ShaderNode* mix = add("mix_closure", "m");
  ShaderNode* image = add("image_texture", "i");
  EXPECT_EQ(connect(diffuse->output("bsdf"), checker->input("scale"), false),
            "Cannot connect \"bsdf\" of \"d\" to \"scale\" of \"c\": closure sockets connect only to closure "
            "sockets.\n");
  EXPECT_NE(connect(checker->output("color"), mix->input("closure1"), false), "");
  EXPECT_EQ(connect(checker->output("color"), image->input("filename"), false),
            "Cannot connect \"color\" of \"c\" to \"filename\" of \"i\": the input takes no links.\n");
  // Builds the chain checker, diffuse, mix, mix2 one link at a time, so that linking mix2 back
  // into mix closes a loop.
  ASSERT_TRUE(graph.connect(checker->output("fac"), diffuse->input("roughness")));
  EXPECT_EQ(connect(diffuse->output("bsdf"), mix->input("closure1"), true), "");
  ShaderNode* mix2 = add("mix_closure", "m2");
  ASSERT_TRUE(graph.connect(mix->output("closure"), mix2->input("closure1")));
  EXPECT_EQ(connect(mix2->output("closure"), mix->input("closure2"), false),
            "Cannot connect \"closure\" of \"m2\" to \"closure2\" of \"m\": the link would make a cycle.\n");
  // A node feeding itself is the shortest loop.
  EXPECT_NE(connect(mix->output("closure"), mix->input("closure2"), false), "");

  ShaderGraph other;
  EXPECT_NE(connect(diffuse->output("bsdf"), other.output()->input("surface"), false), "");
  EXPECT_NE(connect(nullptr, mix->input("closure1"), false), "");
}

TEST_F(ShaderGraphTest, TextureNodesAskForGeneratedCoordinatesUnlessLinked) {
  ShaderNode* checker = add("checker_texture", "c");
  EXPECT_EQ(graph.needed_attributes(), std::set<AttributeStandard>{ATTR_STD_GENERATED});
  ShaderNode* coordinates = add("texture_coordinate", "t");
  ASSERT_TRUE(graph.connect(coordinates->output("uv"), checker->input("vector")));
  // The checker's vector is linked now, so both attributes come from the coordinate node, though
  // only its uv output is used. The outer parentheses keep the comma in the braces from splitting
  // the macro's arguments.
  EXPECT_EQ(graph.needed_attributes(), (std::set<AttributeStandard>{ATTR_STD_UV, ATTR_STD_GENERATED}));
}

}  // namespace
}  // namespace ccl
