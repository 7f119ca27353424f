/*
 * Builds small shader graphs, turns each into a program and evaluates it at hand-made shading
 * points to check the closures that come out: their normals, weights and pick values. Nodes go
 * into the fixture's graph, one is linked to the surface input, and only then is the program made
 * from the graph. The tests also check whether the program reports using position and uv.
 */
#include "kits/cycles/render/shader_program.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kits/cycles/scene.h"

namespace ccl {
namespace {

class ShaderProgramTest : public ::testing::Test {
 protected:
  ShaderNode* add(const char* type) { return graph->add(std::make_unique<ShaderNode>(NodeType::find(type))); }
  void to_surface(ShaderNode* node, const char* output) {
    ASSERT_TRUE(graph->connect(node->output(output), graph->output()->input("surface")));
  }
  // Views the surface straight along its geometric normal, so wo lies on the front side whatever
  // Ng is.
  static ShadingPoint point(float3 N, float3 Ng, float3 generated = {}) {
    ShadingPoint sp;
    sp.N = N;
    sp.Ng = Ng;
    sp.wo = Ng;
    sp.generated = generated;
    return sp;
  }
  // Held by pointer so that a test can replace it with a new graph between cases.
  std::unique_ptr<ShaderGraph> graph = std::make_unique<ShaderGraph>();
};

TEST_F(ShaderProgramTest, AGraphOfConstantsGivesEveryPointItsOwnNormal) {
  ShaderNode* principled = add("principled_bsdf");
  principled->set("base_color", float3{0.5f, 0.25f, 0.125f});
  principled->set("specular", 0.5f);
  to_surface(principled, "bsdf");
  const ShaderProgram program(graph.get());

  const float3 normals[] = {{0, 0, 1}, {1, 0, 0}};
  ShadingResult first;
  for (const float3& n : normals) {
    ShadingResult sr;
    program.eval(point(n, n), &sr);
    ASSERT_EQ(sr.count, 2);
    // A count of zero marks first as unfilled, so the first point's weights become the reference
    // and the second point may differ only in its normal.
    if (first.count == 0) first = sr;
    float total = 0.0f;
    for (int i = 0; i < sr.count; ++i) {
      EXPECT_EQ(sr.closures[i].N, n);
      EXPECT_EQ(sr.closures[i].weight, first.closures[i].weight);
      EXPECT_FLOAT_EQ(sr.closures[i].pick, average(sr.closures[i].weight));
      total += sr.closures[i].pick;
    }
    EXPECT_FLOAT_EQ(sr.pick_total, total);
  }
  EXPECT_FALSE(program.uses_position());
  EXPECT_FALSE(program.uses_uv());
}

TEST_F(ShaderProgramTest, ALinkedNormalFacesEachPointsGeometricNormal) {
  ShaderNode* up = add("color");
  // The length of 2 shows that the closure gets a unit normal. At z = -1 the up vector points away
  // from Ng and must come out flipped, as {0, 0, -1}.
  up->set("value", float3{0, 0, 2});
  ShaderNode* diffuse = add("diffuse_bsdf");
  ASSERT_TRUE(graph->connect(up->output("color"), diffuse->input("normal")));
  to_surface(diffuse, "bsdf");
  const ShaderProgram program(graph.get());

  for (const float z : {1.0f, -1.0f}) {
    ShadingResult sr;
    program.eval(point({0, 0, z}, {0, 0, z}), &sr);
    ASSERT_EQ(sr.count, 1);
    EXPECT_EQ(sr.closures[0].N, (float3{0, 0, z}));
  }
}

TEST_F(ShaderProgramTest, ACheckerReadsTheGeneratedPositionUnlessItsVectorIsLinked) {
  struct Case {
    const char* vector_from;  // "" unlinked, "generated" from texture coordinates, "color" from a colour node
    bool uses_position, uses_uv, varies;
  };
  // The coordinate node makes the program report uv as well, though only its generated output is
  // linked.
  const Case cases[] = {
      {"", true, false, true},
      {"generated", true, true, true},
      {"color", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vector_from);
    graph = std::make_unique<ShaderGraph>();
    ShaderNode* checker = add("checker_texture");
    checker->set("scale", 2.0f);
    checker->set("color1", float3{1, 0, 0});
    checker->set("color2", float3{0, 1, 0});
    if (std::string(c.vector_from) == "generated") {
      ASSERT_TRUE(graph->connect(add("texture_coordinate")->output("generated"), checker->input("vector")));
    } else if (std::string(c.vector_from) == "color") {
      ShaderNode* fixed = add("color");
      fixed->set("value", float3{0.1f, 0.1f, 0.1f});
      ASSERT_TRUE(graph->connect(fixed->output("color"), checker->input("vector")));
    }
    ShaderNode* diffuse = add("diffuse_bsdf");
    ASSERT_TRUE(graph->connect(checker->output("color"), diffuse->input("color")));
    to_surface(diffuse, "bsdf");
    const ShaderProgram program(graph.get());
    EXPECT_EQ(program.uses_position(), c.uses_position);
    EXPECT_EQ(program.uses_uv(), c.uses_uv);

    // Cells of half a unit at scale 2: x = 0.1 and x = 0.6 lie in
    // neighbouring cells.
    ShadingResult even, odd;
    program.eval(point({0, 0, 1}, {0, 0, 1}, {0.1f, 0.1f, 0.1f}), &even);
    program.eval(point({0, 0, 1}, {0, 0, 1}, {0.6f, 0.1f, 0.1f}), &odd);
    ASSERT_EQ(even.count, 1);
    ASSERT_EQ(odd.count, 1);
    EXPECT_EQ(even.closures[0].weight, (float3{1, 0, 0}));
    // With the position, 0.6 * 2 = 1.2 moves x from cell 0 to cell 1 and gives color2. The fixed
    // vector stays at 0.1 * 2 = 0.2 for both points, so both get color1.
    EXPECT_EQ(odd.closures[0].weight, (c.varies ? float3{0, 1, 0} : float3{1, 0, 0}));
  }
}

}  // namespace
}  // namespace ccl
