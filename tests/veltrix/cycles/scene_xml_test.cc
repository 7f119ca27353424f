/*
 * Reads scene XML files from a packed archive with read_scene_xml, then checks both the resulting
 * scene and the text printed to stderr. The fixture packs and loads the archive and registers its
 * extra node types before the first test runs. Each test starts with its own empty-handed fixture
 * object, reads a file through read() or read_failing(), and looks up meshes, objects and shaders
 * by index or name. Problems inside a scene are expected as printed messages while reading goes
 * on; missing or unparsable files are expected as exceptions.
 */
#include "veltrix/cycles/scene_xml.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/path_service.h"
#include "kits/cycles/scene.h"
#include "kvrx/tree_packer.h"

namespace veltrix::cycles {
namespace {

using ccl::float3;
using ccl::Node;
using ccl::Transform;

// Used twice: joined to the temporary directory when packing, and as a bare name when loading
// under the kDirExe override.
constexpr char kArchive[] = "cycles-scenes.kvrx";

// Has the signature of NodeType's create hook; assigning it is what lets test_two_colors be
// instantiated.
std::unique_ptr<Node> create_shader_node(const ccl::NodeType* type) { return std::make_unique<ccl::ShaderNode>(type); }

// The scene files under scenes/ packed into a test archive as "/scenes/...",
// loaded once per process. Two test-only node types stand in for an
// abstract shader type and for sockets whose names differ only in case.
class SceneXmlTest : public ::testing::Test {
 protected:
  // The static local runs the lambda once per process even if the suite is set up again, as with
  // --gtest_repeat, so the archive is not loaded twice and the node types are not added twice.
  static void SetUpTestSuite() {
    static const bool loaded = [] {
      // mkdtemp replaces the six trailing X characters in the string's own buffer, so pattern
      // holds the real directory name afterwards. On failure the lambda yields false, which the
      // assertion below reports.
      std::string pattern = ::testing::TempDir() + "cycles-scenes-XXXXXX";
      if (!mkdtemp(pattern.data())) return false;
      const std::filesystem::path dir(pattern);
      std::filesystem::create_directories(dir / "tree");
      // The extra "tree" level makes packed paths start with "/scenes/" and keeps the archive,
      // written beside it, out of its own input.
      std::filesystem::copy(CYCLES_SCENE_DIR, dir / "tree" / "scenes", std::filesystem::copy_options::recursive);
      kvrx::pack_tree(dir / "tree", dir / kArchive);
      // The override has to be set before load_archive, which gets only the bare name, and is
      // cleared straight after so that later path lookups are unaffected.
      base::PathService::override(base::PathService::kDirExe, base::FilePath(dir.string()));
      base::AssetManager::instance()->load_archive(kArchive);
      base::PathService::clear_overrides();
      // The tests read scenes after this point, so they depend on the loaded archive staying
      // readable once its directory is gone.
      std::filesystem::remove_all(dir);

      // No create hook is assigned, which is what the "Can't create abstract node type" message in
      // the shader test depends on.
      ccl::NodeType abstract;
      abstract.name = "test_abstract_node";
      abstract.kind = ccl::NodeType::SHADER;
      ccl::NodeType::add(abstract);
      ccl::NodeType two;
      two.name = "test_two_colors";
      two.kind = ccl::NodeType::SHADER;
      two.create = create_shader_node;
      // The order matters: the shader graph test expects the second output, outputs()[1], to be
      // the one that gets connected.
      two.outputs = {ccl::socket("Color", ccl::SocketType::COLOR), ccl::socket("color", ccl::SocketType::COLOR)};
      ccl::NodeType::add(two);
      return true;
    }();
    ASSERT_TRUE(loaded);
  }

  // Reads `path` into the scene; returns what was written to stderr.
  std::string read(const std::string& path) {
    ::testing::internal::CaptureStderr();
    // gtest permits one stderr capture at a time, so the capture is ended before the exception
    // travels on; otherwise the next CaptureStderr would abort the run.
    try {
      read_scene_xml(&scene, &cache, path);
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    return ::testing::internal::GetCapturedStderr();
  }

  // What read() threw (its message) and printed.
  std::pair<std::string, std::string> read_failing(const std::string& path) {
    ::testing::internal::CaptureStderr();
    // Stays empty when nothing is thrown, so a caller that compares it with a message also proves
    // that the read failed.
    std::string error;
    try {
      read_scene_xml(&scene, &cache, path);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    return {error, ::testing::internal::GetCapturedStderr()};
  }

  // at() throws for an index out of range, while the cast gives null for geometry that is not a
  // Mesh.
  ccl::Mesh* mesh(size_t i) { return dynamic_cast<ccl::Mesh*>(scene.geometry.at(i)); }
  Transform tfm(size_t object) { return scene.objects.at(object)->get<Transform>("tfm"); }
  // Searches the shaders of the scene, not the names the reader can currently resolve, and returns
  // the first match. Null means no such shader exists, which the error tests use to show where
  // reading stopped.
  ccl::Shader* shader(const std::string& name) {
    for (ccl::Shader* s : scene.shaders) {
      if (s->name() == name) return s;
    }
    return nullptr;
  }

  // gtest builds a new fixture object for each test, so nothing read by one test reaches another.
  // Within one test, repeated reads add to the same scene.
  ccl::Scene scene;
  base::AssetCache cache{base::AssetManager::instance()};
};

// Treats the three rows of four floats as one array starting at x.x, so it needs Transform to be
// stored without gaps. Element 7, for example, is the last value of row y. The tolerance is
// absolute and absorbs rounding from rotations.
void expect_near(const Transform& actual, const Transform& expected) {
  const float* a = &actual.x.x;
  const float* e = &expected.x.x;
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(a[i], e[i], 1e-6f) << "element " << i;
}

// Lets expected values be written as a brace list inside a macro argument, where the commas of a
// bare list would split the argument. Integer constants such as 1 are accepted because they
// convert to float exactly.
std::vector<float> floats(std::initializer_list<float> values) { return values; }

// The comparison covers all of stderr, so the order of the four messages counts and an additional
// one fails. None of them ends the read: the values checked afterwards are still in place.
TEST_F(SceneXmlTest, ElementNamesIgnoreCaseAttributesAndRootDoNot) {
  const std::string err = read("/scenes/basics.xml");
  EXPECT_EQ(err,
            "Unknown node \"unknown_thing\".\n"
            "Unknown node \"\".\n"
            "Unknown shader \"missing\".\n"
            "Unknown object \"missing\".\n");
  EXPECT_EQ(scene.film->get<float>("exposure"), 2.0f) << "only the first \"cycles\" element is read";
  EXPECT_EQ(scene.film->get<float>("filter_width"), 1.5f);
  EXPECT_EQ(scene.integrator->get<int>("max_bounce"), 3);
  EXPECT_EQ(scene.camera->get<float>("fov"), 0.5f);
  EXPECT_EQ(scene.camera->get<int>("full_width"), -1);
  EXPECT_EQ(scene.camera->get<int>("full_height"), -1);
  // Fatal on mismatch, because mesh(0) and mesh(1) below need both entries.
  ASSERT_EQ(scene.geometry.size(), 2u);
  EXPECT_EQ(mesh(0)->get<std::vector<Node*>>("used_shaders"), std::vector<Node*>{shader("red")});
  // A mesh without a shader of its own ends with default_surface in its list, not with an empty
  // list.
  EXPECT_EQ(mesh(1)->get<std::vector<Node*>>("used_shaders"), std::vector<Node*>{scene.default_surface});
  EXPECT_EQ(scene.params.bvh_type, ccl::BVH_TYPE_STATIC);

  // A separate scene is needed: the film of the fixture's scene already has exposure 2.0, so it
  // could not show that this file ends with 1.0.
  ccl::Scene other;
  ::testing::internal::CaptureStderr();
  read_scene_xml(&other, &cache, "/scenes/upper_root.xml");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(other.film->get<float>("exposure"), 1.0f);
  EXPECT_EQ(other.params.bvh_type, ccl::BVH_TYPE_STATIC);
}

TEST_F(SceneXmlTest, CameraSizeDefaultsToMinusOneAndTheNodeReaderWins) {
  // This path has no leading slash, unlike those in the other tests; both spellings must find the
  // packed entry.
  EXPECT_EQ(read("scenes/camera.xml"), "");
  // Width and height default independently: one stays at -1 although the other is 600.
  EXPECT_EQ(scene.camera->get<int>("full_width"), -1);
  EXPECT_EQ(scene.camera->get<int>("full_height"), 600);
  EXPECT_EQ(scene.camera->get<float>("fov"), 0.7f);
  EXPECT_EQ(scene.camera->get<Transform>("matrix"), ccl::transform_translate({0, 0, -5}));
  // The flag must be down after the read even though fov and matrix have been set.
  EXPECT_FALSE(scene.camera->need_flags_update);
}

// Three lookups fail because their names were registered in scopes that have ended, whereas
// "outer" still resolves for the background. Transforms follow the same rule: the first object's
// translation does not carry over to the second.
TEST_F(SceneXmlTest, NamesRegisteredInsideAScopeEndWithIt) {
  EXPECT_EQ(read("/scenes/scoping.xml"),
            "Unknown node \"inner\" for attribute \"shader\".\n"
            "Unknown node \"in_state\" for attribute \"shader\".\n"
            "Unknown node \"in_object\" for attribute \"shader\".\n");
  EXPECT_EQ(scene.background->get<Node*>("shader"), shader("outer"));
  EXPECT_EQ(tfm(0), ccl::transform_translate({1, 2, 3}));
  EXPECT_EQ(tfm(1), ccl::transform_identity());
}

// Row 0 shows the order: translating by (1, 2, 3) and then multiplying by scale 2 on the right
// keeps the last column at 1, 2, 3; the opposite order would give 2, 4, 6. Row 1 shows that a
// matrix is read column by column: 1, 2, 3 become the first column, and 4, 8, 12, 16 are dropped.
// Row 5 is a quarter turn about z, taking (1, 0, 0) to (0, 1, 0).
TEST_F(SceneXmlTest, TransformsMultiplyOnTheRightInAFixedOrder) {
  EXPECT_EQ(read("/scenes/transforms.xml"), "");
  const Transform expected[] = {
      {{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 2, 3}},
      {{1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15}},
      ccl::transform_identity(),
      ccl::transform_identity(),
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}},
      ccl::transform_identity(),
      ccl::transform_identity(),
      {{2, 0, 0, 1}, {0, 2, 0, 0}, {0, 0, 2, 0}},
      ccl::transform_translate({1, 0, 0}),
  };
  // Fatal on mismatch, since the loop indexes the objects by the table's length.
  ASSERT_EQ(scene.objects.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    // Adds the row number to each failure, including those raised inside expect_near.
    SCOPED_TRACE(i);
    expect_near(tfm(i), expected[i]);
    EXPECT_EQ(scene.objects[i]->get<unsigned>("visibility"), 2046u);
    // Object i must point at geometry i, so every mesh has an object of its own.
    EXPECT_EQ(scene.objects[i]->get<Node*>("geometry"), scene.geometry[i]);
    EXPECT_EQ(scene.geometry[i]->get<std::vector<Node*>>("used_shaders"), std::vector<Node*>{scene.default_surface});
  }
}

// The include works on a copy of the state, so names pass inwards but not back out: "top" resolves
// inside the included file, while "child" is unknown once it ends. Both shaders still exist in the
// scene, since only the name lookup is scoped.
TEST_F(SceneXmlTest, IncludesJoinToTheIncludingFileAndCopyTheState) {
  EXPECT_EQ(read("/scenes/include/main.xml"), "Unknown node \"child\" for attribute \"shader\".\n");
  EXPECT_NE(shader("top"), nullptr);
  EXPECT_NE(shader("child"), nullptr);
  EXPECT_EQ(scene.background->get<Node*>("shader"), shader("top")) << "the include sees the includer's names";
  ASSERT_EQ(scene.objects.size(), 2u);
  EXPECT_EQ(scene.geometry[0]->name(), "leaf");
  // The first object is placed by a translation and the second by the identity, so the transform
  // does not leak from one to the other.
  EXPECT_EQ(tfm(0), ccl::transform_translate({1, 0, 0}));
  EXPECT_EQ(tfm(1), ccl::transform_identity());
}

// Reaching the limit prints one message and ends the nesting without an exception.
TEST_F(SceneXmlTest, IncludeCyclesStopAtTheDepthLimit) {
  EXPECT_EQ(read("/scenes/include/loop.xml"), "Include depth exceeded at \"loop.xml\".\n");
  // Each level adds one shader, and the starting file counts as a level, hence the + 1; the 2 are
  // shaders not made by the levels. With a limit of 3 the total would be 2 + 3 + 1 = 6.
  EXPECT_EQ(scene.shaders.size(), 2u + kMaxIncludeDepth + 1);
}

// The four reads share one scene, so each shader checked here has a name of its own. A missing
// include is reported with its joined path, not as written in the including file.
TEST_F(SceneXmlTest, MissingAndBrokenFilesThrowWithTheirMessages) {
  auto [error, err] = read_failing("/scenes/include/missing.xml");
  EXPECT_EQ(error, "Unable to find asset \"/scenes/include/parts/not_there.xml\"");
  // What was read before the exception stays in the scene; nothing is rolled back.
  EXPECT_NE(shader("before"), nullptr);

  std::tie(error, err) = read_failing("/scenes/include/bad_child.xml");
  // rfind with position 0 tests for a prefix only, leaving the parser's own wording after it open.
  EXPECT_EQ(err.rfind("parts/broken.xml read error: ", 0), 0u) << err;
  // The exception carries the printed text without its final newline.
  EXPECT_EQ(error + "\n", err);
  // The failure of an included file also ends the including one, so the shader after the include
  // is not made.
  EXPECT_EQ(shader("after"), nullptr);

  std::tie(error, err) = read_failing("/scenes/broken.xml");
  EXPECT_EQ(err.rfind("broken.xml read error: ", 0), 0u) << err;
  EXPECT_NE(error, "");

  std::tie(error, err) = read_failing("/scenes/no_such_scene.xml");
  EXPECT_EQ(error, "Unable to find asset \"/scenes/no_such_scene.xml\"");
}

TEST_F(SceneXmlTest, TriangleMeshesFanFacesAndStorePerCornerAttributes) {
  EXPECT_EQ(read("/scenes/mesh.xml"), "");
  ASSERT_EQ(scene.geometry.size(), 2u);
  ccl::Mesh* m = mesh(0);
  EXPECT_EQ(m->num_verts(), 5u);
  // Face 0 1 2 3 becomes a fan around its first corner, 0 1 2 and 0 2 3; the last triple, 0 2 4,
  // is a separate face.
  EXPECT_EQ(m->triangles, (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 2, 4}));
  EXPECT_EQ(m->shader, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(m->smooth, (std::vector<bool>{true, true, true}));
  // Normals are stored per vertex, 5 x 3 = 15 floats, while the attributes below are stored per
  // triangle corner.
  EXPECT_EQ(m->attributes.find(ccl::ATTR_STD_VERTEX_NORMAL)->data,
            floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0}));
  // Three triangles with three corners of two floats give 18 values. Corners 0 and 2 of the quad
  // belong to both of its triangles, so (0, 0) and (1, 1) appear twice.
  EXPECT_EQ(m->attributes.find(ccl::ATTR_STD_UV)->data,
            floats({0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, .1f, .2f, .3f, .4f, .5f, .6f}));
  EXPECT_EQ(m->attributes.find(ccl::ATTR_STD_UV_TANGENT)->data,
            floats({1, 0, 0, 2, 0, 0, 3, 0, 0, 1, 0, 0, 3, 0, 0, 4, 0, 0, 7, 0, 0, 8, 0, 0, 9, 0, 0}));
  EXPECT_EQ(m->attributes.find(ccl::ATTR_STD_UV_TANGENT_SIGN)->data, floats({1, -1, 1, 1, 1, -1, 1, -1, 1}));
  // Generated coordinates are absent here but present on the second mesh, whose shader is
  // "checker".
  EXPECT_EQ(m->attributes.find(ccl::ATTR_STD_GENERATED), nullptr);

  ccl::Mesh* checker = mesh(1);
  EXPECT_EQ(checker->get<std::vector<Node*>>("used_shaders"), std::vector<Node*>{shader("checker")});
  EXPECT_EQ(checker->smooth, (std::vector<bool>{false}));
  EXPECT_EQ(checker->attributes.find(ccl::ATTR_STD_UV)->data, floats({0, 0, 1, 0, 1, 1}));
  EXPECT_EQ(checker->attributes.find(ccl::ATTR_STD_GENERATED)->data, floats({0, 0, 0, 1, 0, 0, 1, 1, 0}));
}

TEST_F(SceneXmlTest, SubdivisionMeshesKeepTheirFaces) {
  EXPECT_EQ(read("/scenes/subdivision.xml"), "");
  ASSERT_EQ(scene.geometry.size(), 3u);
  ccl::Mesh* cc = mesh(0);
  EXPECT_EQ(cc->get<int>("subdivision_type"), ccl::SUBDIVISION_CATMULL_CLARK);
  // Faces are slices of one flat corner list: face 1 starts at 4 and has 2 corners, so it is
  // entries 4 and 5, vertices 0 and 1. A two-corner face is kept, and no face is turned into
  // triangles.
  EXPECT_EQ(cc->subd_start_corner, (std::vector<int>{0, 4}));
  EXPECT_EQ(cc->subd_num_corners, (std::vector<int>{4, 2}));
  EXPECT_EQ(cc->subd_face_corners, (std::vector<int>{0, 1, 2, 3, 0, 1}));
  EXPECT_EQ(cc->num_triangles(), 0u);
  // Each corner holds three floats with one value repeated, so 6 corners give 18 values; triangle
  // meshes store two floats per corner.
  EXPECT_EQ(cc->subd_attributes.find(ccl::ATTR_STD_UV)->data,
            floats({.1f, .1f, .1f, .2f, .2f, .2f, .3f, .3f, .3f, .4f, .4f, .4f, .5f, .5f, .5f, .6f, .6f, .6f}));
  EXPECT_EQ(cc->get<float>("subd_dicing_rate"), 0.1f);
  EXPECT_EQ(cc->get<Transform>("subd_objecttoworld"), ccl::transform_identity());

  ccl::Mesh* linear = mesh(1);
  EXPECT_EQ(linear->get<int>("subdivision_type"), ccl::SUBDIVISION_LINEAR);
  EXPECT_EQ(linear->get<float>("subd_dicing_rate"), 2.0f);
  EXPECT_EQ(linear->get<Transform>("subd_objecttoworld"), ccl::transform_translate({0, 0, 1}));

  // Without subdivision the mesh is stored as triangles again.
  EXPECT_EQ(mesh(2)->get<int>("subdivision_type"), ccl::SUBDIVISION_NONE);
  EXPECT_EQ(mesh(2)->num_triangles(), 1u);
}

// Each object has to end up with its own geometry, and the counts of two rule out an additional
// object made for the nested mesh.
TEST_F(SceneXmlTest, MeshInsideObjectMakesItsOwnAndStateObjectFillsTheNamedOne) {
  EXPECT_EQ(read("/scenes/mesh_in_object.xml"), "");
  ASSERT_EQ(scene.geometry.size(), 2u);
  ASSERT_EQ(scene.objects.size(), 2u);
  EXPECT_EQ(scene.objects[0]->name(), "o1");
  EXPECT_EQ(scene.objects[0]->get<Node*>("geometry"), scene.geometry[0]);
  EXPECT_EQ(mesh(0)->triangles, (std::vector<int>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(tfm(0), ccl::transform_translate({0, 0, 4}));
  EXPECT_EQ(scene.objects[1]->get<Node*>("geometry"), scene.geometry[1]);
  EXPECT_EQ(mesh(1)->num_triangles(), 1u);
}

// Faces before a cut survive, faces with a vertex index out of range are dropped, and attribute
// lists that are too short are filled with zeros.
TEST_F(SceneXmlTest, ShortListsAndBadIndicesAreSkippedNotRead) {
  const std::string err = read("/scenes/malformed_mesh.xml");
  EXPECT_EQ(err,
            "Mesh face 3 runs past the \"verts\" list; it and the faces after it are skipped.\n"
            "Skipped 2 triangles with a vertex index outside \"P\".\n"
            "Mesh face 1 runs past the \"verts\" list; it and the faces after it are skipped.\n"
            "Mesh face 0 runs past the \"verts\" list; it and the faces after it are skipped.\n"
            "Mesh face 3 runs past the \"verts\" list; it and the faces after it are skipped.\n"
            "Skipped 1 subdivision faces with a vertex index outside \"P\".\n");
  ASSERT_EQ(scene.geometry.size(), 6u);
  ccl::Mesh* a = mesh(0);
  EXPECT_EQ(a->num_verts(), 3u);
  // Faces 0 to 2 come before the cut at face 3, and two of their triangles have bad indices, which
  // leaves one.
  EXPECT_EQ(a->triangles, (std::vector<int>{0, 1, 2}));
  // The attribute exists at full size, 3 vertices x 3 floats, even though it has no values other
  // than zero.
  EXPECT_EQ(a->attributes.find(ccl::ATTR_STD_VERTEX_NORMAL)->data, std::vector<float>(9, 0.0f));
  // Only the first value was supplied; the other five of 3 corners x 2 are filled in.
  EXPECT_EQ(a->attributes.find(ccl::ATTR_STD_UV)->data, floats({0.5f, 0, 0, 0, 0, 0}));
  EXPECT_EQ(a->attributes.find(ccl::ATTR_STD_UV_TANGENT)->data, floats({1, 2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(a->attributes.find(ccl::ATTR_STD_UV_TANGENT_SIGN)->data, floats({0, 0, 0}));
  EXPECT_EQ(mesh(1)->num_triangles(), 1u);
  EXPECT_EQ(mesh(2)->num_triangles(), 0u);
  ccl::Mesh* d = mesh(3);
  // The cut at face 3 leaves three faces and one of them has a bad index, so two faces of three
  // corners remain.
  EXPECT_EQ(d->subd_face_corners, (std::vector<int>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(d->subd_attributes.find(ccl::ATTR_STD_UV)->data,
            floats({1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(mesh(4)->num_verts(), 0u);
  expect_near(tfm(5), ccl::transform_identity());
}

// Most mistakes in a graph cost only the entry concerned: each prints a message, and the valid
// nodes and links are still made.
TEST_F(SceneXmlTest, ShaderGraphsConnectForwardByNameWithLaterEntriesWinning) {
  const std::string err = read("/scenes/shaders.xml");
  EXPECT_EQ(err,
            "Unknown shader node name \"d\".\n"
            "Invalid from or to value for connect node.\n"
            "Invalid from or to value for connect node.\n"
            "Invalid from or to value for connect node.\n"
            "Unknown output socket name \"nope\" on \"d\".\n"
            "Unknown input socket name \"nope\" on \"output\".\n"
            "Unknown shader node name \"D\".\n"
            "Unknown shader node name \"nobody\".\n"
            "Unknown shader node \"Connect\".\n"
            "Node type \"camera\" is not a shader node.\n"
            "Can't create abstract node type \"test_abstract_node\".\n"
            "Cannot connect \"emission\" of \"e\" to \"color\" of \"d\": closure sockets connect only to closure "
            "sockets.\n");

  ccl::Shader* graph_shader = shader("graph");
  ASSERT_NE(graph_shader, nullptr);
  const auto& nodes = graph_shader->graph()->nodes();
  ASSERT_EQ(nodes.size(), 6u);
  // Links made by the name "d" must lead to this node, not to an earlier one with the same name.
  ccl::ShaderNode* second_d = nodes[2].get();
  EXPECT_EQ(second_d->get<float3>("color"), (float3{0.4f, 0.5f, 0.6f}));
  EXPECT_EQ(graph_shader->graph()->output()->input("surface")->link(), second_d->output("bsdf"));
  EXPECT_EQ(nodes[3]->type()->name, "background_shader");
  EXPECT_EQ(nodes[3]->get<float>("strength"), 3.0f);
  EXPECT_EQ(second_d->input("color")->link(), nodes[5]->outputs()[1].get()) << "the later of Color and color";
  // Reading a graph has to leave both flags raised, on the shader and on the scene.
  EXPECT_TRUE(graph_shader->need_update());
  EXPECT_TRUE(scene.shaders_need_update);

  const auto& replaced = shader("output_replaced")->graph()->nodes();
  ASSERT_EQ(replaced.size(), 3u);
  EXPECT_EQ(replaced[1]->input("closure1")->link(), replaced[2]->output("emission"));

  const auto& textures = shader("textures")->graph()->nodes();
  ASSERT_EQ(textures.size(), 4u);
  // File names are joined to the directory of the file that names them, as plain text: a ".."
  // stays in the path and is not resolved.
  EXPECT_EQ(textures[1]->get<std::string>("filename"), "/scenes/include/parts/wood.png");
  EXPECT_EQ(textures[2]->get<std::string>("filename"), "/scenes/include/parts");
  EXPECT_EQ(textures[3]->get<std::string>("filename"), "/scenes/include/parts/../sky.hdr");

  EXPECT_TRUE(scene.background->get<bool>("transparent"));
  // The background graph is stored in the scene's existing default_background shader.
  const ccl::ShaderGraph* background = scene.default_background->graph();
  ASSERT_EQ(background->nodes().size(), 2u);
  EXPECT_EQ(background->nodes()[1]->type()->name, "background_shader");
  EXPECT_EQ(background->nodes()[1]->get<float>("strength"), 2.0f);
  EXPECT_EQ(background->output()->input("surface")->link(), background->nodes()[1]->output("background"));
}

}  // namespace
}  // namespace veltrix::cycles
