/*
 * Checks the scene-node layer from the bottom up: the registry of node types, typed socket values
 * on a node, the XML reader that fills those sockets from attributes, and the string and transform
 * helpers it relies on. The reader tests share one XMLReader within a test, because its name map
 * carries nodes from one xml_read_node call to the next and references resolve through it. Bad
 * input is expected to keep the old value or fall back to a number, and messages are compared by
 * capturing stderr around the calls.
 */
#include "kits/cycles/node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <pugixml.hpp>

#include "kits/cycles/scene.h"
#include "kits/cycles/string_util.h"
#include "kits/cycles/transform.h"
#include "kits/cycles/xml_reader.h"

namespace ccl {
namespace {

// The returned node is a handle into doc, so doc has to outlive it. Loading again replaces the
// tree, which is why each test uses an element at once and never keeps it across a second call.
pugi::xml_node element(pugi::xml_document& doc, const char* xml) {
  EXPECT_TRUE(doc.load_string(xml));
  return doc.first_child();
}

TEST(CyclesNodeType, FindsTheFixedSetByExactName) {
  for (const char* name : {"camera", "film", "integrator", "background", "object", "light", "mesh", "shader", "pass",
                           "output", "background_shader", "emission", "diffuse_bsdf", "glossy_bsdf",
                           "principled_bsdf", "mix_closure", "add_closure", "color", "checker_texture",
                           "texture_coordinate", "image_texture", "environment_texture"}) {
    // ASSERT rather than EXPECT below, since the next lines dereference the pointer.
    const NodeType* type = NodeType::find(name);
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(type->name, name);
    EXPECT_NE(type->create, nullptr) << name;
  }
  EXPECT_EQ(NodeType::find("Camera"), nullptr);
  EXPECT_EQ(NodeType::find("background_Shader"), nullptr);
  // The base type can be looked up but has no create function, so it serves is_a() and cannot be
  // instantiated by name.
  EXPECT_EQ(NodeType::find("geometry")->create, nullptr);
  EXPECT_EQ(NodeType::find("camera")->kind, NodeType::NONE);
  EXPECT_EQ(NodeType::find("emission")->kind, NodeType::SHADER);
  EXPECT_TRUE(NodeType::find("mesh")->is_a("geometry"));
  EXPECT_FALSE(NodeType::find("object")->is_a("geometry"));
}

TEST(CyclesNodeType, AddKeepsTheFirstTypeOfAName) {
  NodeType type;
  type.name = "camera";
  // A null return tells the caller that the name was taken; the registered entry still has its
  // create function afterwards.
  EXPECT_EQ(NodeType::add(type), nullptr);
  EXPECT_NE(NodeType::find("camera")->create, nullptr);
}

TEST(CyclesNode, StartsAtDefaultsAndChecksValueTypes) {
  Scene scene;
  EXPECT_EQ(scene.camera->get<int>("full_width"), 1024);
  EXPECT_EQ(scene.film->get<float>("exposure"), 1.0f);
  // Values are not converted between types: a float given to an int socket throws, even when it
  // holds a whole number.
  EXPECT_THROW(scene.camera->set("full_width", 1.0f), std::invalid_argument);
  EXPECT_THROW(scene.camera->value("no_such_socket"), std::out_of_range);
  EXPECT_EQ(scene.shaders.size(), 2u);
  EXPECT_EQ(scene.shaders[0]->name(), "default_surface");
}

TEST(CyclesXmlReadNode, ConvertsAttributesBySocketType) {
  Scene scene;
  XMLReader reader;
  pugi::xml_document doc;
  ::testing::internal::CaptureStderr();
  // Numbers are read leniently and without a message: "12abc" gives its leading 12, "x" gives 0,
  // and 99999999999 is clamped to INT_MAX.
  xml_read_node(reader, scene.integrator,
                element(doc, "<i name='main' max_bounce='12abc' min_bounce='x' seed='99999999999' "
                             "sample_clamp_direct='2.5e1' use_denoise='TRUE' Max_Glossy_Bounce='3'/>"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(scene.integrator->name(), "main");
  EXPECT_EQ(scene.integrator->get<int>("max_bounce"), 12);
  EXPECT_EQ(scene.integrator->get<int>("min_bounce"), 0);
  EXPECT_EQ(scene.integrator->get<int>("seed"), INT_MAX);
  EXPECT_EQ(scene.integrator->get<float>("sample_clamp_direct"), 25.0f);
  EXPECT_TRUE(scene.integrator->get<bool>("use_denoise"));
  EXPECT_EQ(scene.integrator->get<int>("max_glossy_bounce"), 7) << "attribute names match exactly";
  EXPECT_EQ(reader.node_map.at("main"), scene.integrator);

  // Lists of the wrong length leave the value; enums match ignoring case.
  Object* object = scene.create_node<Object>();
  // A colour needs three numbers, so two leave it untouched. A transform takes twelve, row by row,
  // with the translation fourth in each row: 5, 6, 7.
  xml_read_node(reader, object, element(doc, "<o color='1 2' tfm='1 0 0 5 0 1 0 6 0 0 1 7'/>"));
  EXPECT_EQ(object->get<float3>("color"), float3{});
  EXPECT_EQ(object->get<Transform>("tfm"), transform_translate({5, 6, 7}));
  xml_read_node(reader, scene.film, element(doc, "<f filter_type='GAUSSIAN'/>"));
  EXPECT_EQ(scene.film->get<int>("filter_type"), 1);

  ::testing::internal::CaptureStderr();
  xml_read_node(reader, scene.film, element(doc, "<f filter_type='lanczos'/>"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Unknown value \"lanczos\" for attribute \"filter_type\" of \"\".\n");
  EXPECT_EQ(scene.film->get<int>("filter_type"), 1);
}

TEST(CyclesXmlReadNode, ResolvesReferencesThroughTheNameMapByType) {
  Scene scene;
  XMLReader reader;
  pugi::xml_document doc;
  Shader* sky = scene.create_node<Shader>();
  xml_read_node(reader, sky, element(doc, "<s name='sky'/>"));
  Shader* later = scene.create_node<Shader>();
  xml_read_node(reader, later, element(doc, "<s name='sky'/>"));
  EXPECT_EQ(reader.node_map.at("sky"), later) << "a later node of the same name replaces the entry";

  xml_read_node(reader, scene.background, element(doc, "<b shader='sky'/>"));
  EXPECT_EQ(scene.background->get<Node*>("shader"), later);

  xml_read_node(reader, scene.camera, element(doc, "<c name='cam'/>"));
  ::testing::internal::CaptureStderr();
  // "cam" is in the name map but is a camera, not a shader, so it gets the same message as a name
  // that is absent, and the earlier reference stays.
  xml_read_node(reader, scene.background, element(doc, "<b shader='cam'/>"));
  xml_read_node(reader, scene.background, element(doc, "<b shader='nobody'/>"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Unknown node \"cam\" for attribute \"shader\".\n"
            "Unknown node \"nobody\" for attribute \"shader\".\n");
  EXPECT_EQ(scene.background->get<Node*>("shader"), later);
}

TEST(CyclesStringUtil, IequalsAndSplit) {
  EXPECT_TRUE(string_iequals("Film", "fILM"));
  EXPECT_FALSE(string_iequals("film", "films"));
  EXPECT_TRUE(string_iequals("", ""));
  std::vector<std::string> tokens;
  // Each character of the separator string splits on its own. The result replaces what tokens
  // held, as the next call shows by reusing the vector.
  string_split(tokens, "\t a  b\tc ", "\t ", true);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
  string_split(tokens, "a  b", " ", false);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "", "b"}));
  string_split(tokens, "", "\t ", true);
  EXPECT_TRUE(tokens.empty());
}

TEST(CyclesTransform, ProductsTakeTheImpliedLastRow) {
  // The right factor acts first: (1,1,1) is scaled to (2,2,2), then moved to (3,4,5). In the
  // reverse order below the offset is doubled as well, to 2, 4, 6.
  const Transform t = transform_translate({1, 2, 3}) * transform_scale({2, 2, 2});
  EXPECT_EQ(t, (Transform{{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 2, 3}}));
  const Transform u = transform_scale({2, 2, 2}) * transform_translate({1, 2, 3});
  EXPECT_EQ(u, (Transform{{2, 0, 0, 2}, {0, 2, 0, 4}, {0, 0, 2, 6}}));
  const float3 p = transform_point(t, {1, 1, 1});
  EXPECT_EQ(p, (float3{3, 4, 5}));
}

TEST(CyclesTransform, RotationIsRightHandedAndAZeroAxisIsTheIdentity) {
  // The axis has length 2 on purpose: it must be normalised, or x would not land on y at unit
  // length.
  const Transform r = transform_rotate(static_cast<float>(M_PI / 2), {0, 0, 2});
  const float3 x = transform_point(r, {1, 0, 0});
  EXPECT_NEAR(x.x, 0.0f, 1e-6f);
  EXPECT_NEAR(x.y, 1.0f, 1e-6f);
  EXPECT_EQ(transform_rotate(1.0f, {0, 0, 0}), transform_identity());
  // A NaN axis has no usable length either and must not spread NaN through the matrix.
  EXPECT_EQ(transform_rotate(1.0f, {NAN, 0, 0}), transform_identity());
}

}  // namespace
}  // namespace ccl
