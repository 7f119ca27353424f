// The renderer against analytic references, and the session's threads,
// progress and output driver.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "base/image/image_format.h"
#include "base/image/png_codec.h"
#include "kits/cycles/oiio_output_driver.h"
#include "kits/cycles/render/render_scene.h"
#include "kits/cycles/render/vector_math.h"
#include "kits/cycles/session.h"

namespace ccl {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Keeps the finished frame of every render.
class CaptureDriver : public OutputDriver {
 public:
  // The vector is borrowed, not owned, so it has to outlive the session that holds this driver.
  explicit CaptureDriver(std::vector<float>* pixels) : pixels_(pixels) {}
  void write_render_tile(const Tile& tile) override {
    // The tile is filled with -1 first, so a value the session leaves unwritten stands out. A
    // refused pass empties the vector, which tests detect with an ASSERT before they index it.
    pixels_->assign(size_t(tile.width) * size_t(tile.height) * 4, -1.0f);
    if (!tile.get_pass_pixels("combined", 4, pixels_->data())) pixels_->clear();
  }

 private:
  std::vector<float>* pixels_;
};

// A shader whose graph is one closure node feeding the output.
Shader* closure_shader(Scene* scene, const char* type, const char* output,
                       std::initializer_list<std::pair<const char*, SocketValue>> values) {
  auto graph = std::make_unique<ShaderGraph>();
  ShaderNode* node = graph->add(std::make_unique<ShaderNode>(NodeType::find(type)));
  for (const auto& [name, value] : values) node->set(name, value);
  // The graph owns its nodes and hands back raw pointers, so the nodes are set and connected here,
  // before the graph is moved into the shader.
  graph->connect(node->output(output), graph->output()->input("surface"));
  Shader* shader = scene->create_node<Shader>();
  shader->set_graph(std::move(graph));
  return shader;
}

// A uniform background of radiance `color` (black: no background).
void set_background(Scene* scene, float3 color) {
  auto graph = std::make_unique<ShaderGraph>();
  ShaderNode* bg = graph->add(std::make_unique<ShaderNode>(NodeType::find("background_shader")));
  bg->set("color", color);
  graph->connect(bg->output("background"), graph->output()->input("surface"));
  // Swaps the graph of the scene's existing default background shader, so no node needs to be
  // created or referenced.
  scene->default_background->set_graph(std::move(graph));
}

// Puts a mesh and the object that places it into the scene. Each triangle uses slot 0 of
// used_shaders, which is why the list holds just this one shader, and starts flat; the mesh is
// returned so that a caller such as add_sphere can refine it.
Mesh* add_mesh(Scene* scene, Shader* shader, std::vector<float3> verts, const std::vector<int>& triangles,
               Transform tfm = transform_identity()) {
  Mesh* mesh = scene->create_node<Mesh>();
  mesh->set("used_shaders", std::vector<Node*>{shader});
  mesh->set("verts", std::move(verts));
  // Takes whole triples only: seven indices would give two triangles and drop the seventh.
  for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
    mesh->add_triangle(triangles[i], triangles[i + 1], triangles[i + 2], 0, false);
  }
  Object* object = scene->create_node<Object>();
  // The cast matters because socket values are checked by type, and references are held as Node*,
  // not as a pointer to the derived class.
  object->set("geometry", static_cast<Node*>(mesh));
  object->set("tfm", tfm);
  return mesh;
}

// A UV sphere of radius r around c with smooth vertex normals.
void add_sphere(Scene* scene, Shader* shader, float3 c, float r) {
  const int rings = 48, segments = 96;
  std::vector<float3> verts;
  std::vector<float> normals;
  std::vector<int> tris;
  // Rings run from pole to pole inclusive, giving 49 x 96 = 4704 vertices. Each pole is 96
  // coincident points, so one of the two triangles in each quad there has no area.
  for (int i = 0; i <= rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      const float theta = kPi * float(i) / rings, phi = 2 * kPi * float(j) / segments;
      const float3 n{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
      verts.push_back(c + n * r);
      normals.insert(normals.end(), {n.x, n.y, n.z});
    }
  }
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      // The modulo closes the seam: after segment 95 comes segment 0 of the same ring, so no
      // duplicate column of vertices is needed.
      const int a = i * segments + j, b = i * segments + (j + 1) % segments;
      // The order runs down a ring and then around, which makes the geometric normal point out of
      // the sphere, the same way as the vertex normals.
      tris.insert(tris.end(), {a, a + segments, b + segments, a, b + segments, b});
    }
  }
  Mesh* mesh = add_mesh(scene, shader, verts, tris);
  // add_mesh made every triangle flat, so the smooth flags are turned on here. The normals are
  // three floats per vertex, in the same order as verts.
  for (size_t t = 0; t < mesh->smooth.size(); ++t) mesh->smooth[t] = true;
  mesh->attributes.add(ATTR_STD_VERTEX_NORMAL)->data = normals;
}

// Camera at `eye` looking along +y (x right, z up).
void look_along_y(Scene* scene, float3 eye, int width, int height, int type = 0, float fov = 0.8f) {
  Camera* camera = scene->camera;
  // The columns are the camera's axes in world space: x goes to +x, y to +z and the viewing axis z
  // to +y. The last column is the eye.
  camera->set("matrix", Transform{{1, 0, 0, eye.x}, {0, 0, 1, eye.y}, {0, 1, 0, eye.z}});
  camera->set("full_width", width);
  camera->set("full_height", height);
  camera->set("camera_type", type);
  camera->set("fov", fov);
  camera->need_flags_update = true;
}

// Bundles a session with the frame it delivers. The driver keeps the address of the pixels member,
// so a Render has to stay where it was constructed; moving it would leave the driver writing to
// the old object.
struct Render {
  std::unique_ptr<Session> session;
  std::vector<float> pixels;
  int width, height;

  Render(int w, int h, int samples, int threads) : width(w), height(h) {
    SessionParams params;
    params.samples = samples;
    params.threads = threads;
    session = std::make_unique<Session>(params, SceneParams());
    Pass* pass = session->scene->create_node<Pass>();
    // The pass name has to match the one CaptureDriver asks for.
    pass->set("name", std::string("combined"));
    pass->set("type", int{PASS_COMBINED});
    session->set_output_driver(std::make_unique<CaptureDriver>(&pixels));
  }
  Scene* scene() { return session->scene; }
  // Renders one frame and returns when it is complete. The order is fixed: reset() supplies the
  // settings and size, start() begins the work, and only after wait() may pixels be read. It can
  // be called again on the same session.
  void run(int samples, int threads) {
    SessionParams params;
    params.samples = samples;
    params.threads = threads;
    BufferParams buffer;
    // Setting the full size equal to the tile size asks for the whole frame rather than a part of
    // it.
    buffer.width = buffer.full_width = width;
    buffer.height = buffer.full_height = height;
    session->reset(params, buffer);
    session->start();
    session->wait();
  }
  float3 pixel(int x, int y) const {
    // Rows follow one another with four floats per pixel, so in a frame 16 wide pixel (5, 2)
    // starts at (2 x 16 + 5) x 4 = 148. Alpha is left out. There is no range check, so pixels must
    // not be empty.
    const float* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return {p[0], p[1], p[2]};
  }
};

TEST(RenderTest, AnEmissivePlaneSeenDirectlyHasItsExactColour) {
  // The plane is a subdivision quad as well: it renders as two triangles.
  Render r(12, 8, 3, 2);
  Shader* emit = closure_shader(r.scene(), "emission", "emission",
                                {{"color", float3{0.3f, 0.6f, 0.9f}}, {"strength", 1.5f}});
  Mesh* mesh = r.scene()->create_node<Mesh>();
  mesh->set("used_shaders", std::vector<Node*>{emit});
  // At distance 5 the plane reaches 50 to each side, far beyond the view, so every ray hits it and
  // every pixel has the same value with alpha 1.
  mesh->set("verts", std::vector<float3>{{-50, 5, -50}, {50, 5, -50}, {50, 5, 50}, {-50, 5, 50}});
  mesh->set("subdivision_type", int{SUBDIVISION_LINEAR});
  const int quad[] = {0, 1, 2, 3};
  mesh->add_subd_face(quad, 4, 0, false);
  Object* object = r.scene()->create_node<Object>();
  object->set("geometry", static_cast<Node*>(mesh));
  look_along_y(r.scene(), {0, 0, 0}, 12, 8);
  r.run(3, 2);
  ASSERT_EQ(r.pixels.size(), 12u * 8 * 4);
  for (size_t i = 0; i < r.pixels.size(); i += 4) {
    // Radiance is colour times strength, 0.45 for red. Nothing random enters the result, so only
    // float rounding is tolerated.
    EXPECT_FLOAT_EQ(r.pixels[i], 0.3f * 1.5f);
    EXPECT_FLOAT_EQ(r.pixels[i + 1], 0.6f * 1.5f);
    EXPECT_FLOAT_EQ(r.pixels[i + 2], 0.9f * 1.5f);
    EXPECT_FLOAT_EQ(r.pixels[i + 3], 1.0f);
  }
  EXPECT_EQ(r.session->error(), "");
}

TEST(RenderTest, AWhiteFurnaceReflectsAlbedoTimesBackground) {
  // A convex diffuse sphere under a uniform background L: every path leaves
  // after one bounce with weight albedo, so each sample is albedo x L.
  Render r(16, 16, 4, 3);
  const float albedo = 0.6f;
  // Three different channels expose a mix-up: the sphere should show 0.3, 0.6 and 1.2.
  set_background(r.scene(), {0.5f, 1.0f, 2.0f});
  add_sphere(r.scene(), closure_shader(r.scene(), "diffuse_bsdf", "bsdf", {{"color", float3{albedo, albedo, albedo}}}),
             {0, 4, 0}, 1.0f);
  look_along_y(r.scene(), {0, 0, 0}, 16, 16, 0, 0.8f);
  r.run(4, 3);
  ASSERT_FALSE(r.pixels.empty());
  // Only the middle 4 x 4 pixels are checked. The sphere spans about 0.25 radians around the axis
  // (asin 1/4), so these lie well inside its outline.
  for (int y = 6; y < 10; ++y) {
    for (int x = 6; x < 10; ++x) {
      const float3 c = r.pixel(x, y);
      EXPECT_NEAR(c.x, albedo * 0.5f, 1e-4f);
      EXPECT_NEAR(c.y, albedo * 1.0f, 1e-4f);
      EXPECT_NEAR(c.z, albedo * 2.0f, 2e-4f);
    }
  }
  // The corners see the background itself.
  EXPECT_FLOAT_EQ(r.pixel(0, 0).y, 1.0f);
}

TEST(RenderTest, AnOpenDiffuseBowlOfAlbedoOneIsInvisibleInAFurnace) {
  // Interreflections: with albedo 1 every path that leaves carries weight 1,
  // so the bowl's inside has the background's radiance (paths still inside
  // after the bounce limit are rare and lose a little).
  Render r(8, 8, 16, 4);
  set_background(r.scene(), {1, 1, 1});
  Shader* white = closure_shader(r.scene(), "diffuse_bsdf", "bsdf", {{"color", float3{1, 1, 1}}});
  // A box without its camera-facing side, seen from the outside in.
  std::vector<float3> v{{-1, 3, -1}, {1, 3, -1}, {1, 5, -1}, {-1, 5, -1},
                        {-1, 3, 1},  {1, 3, 1},  {1, 5, 1},  {-1, 5, 1}};
  // Two triangles each for the bottom, top, right, left and back. The side at y = 3, corners 0, 1,
  // 5 and 4, is the one left open towards the camera.
  add_mesh(r.scene(), white, v, {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 1, 2, 6, 1, 6, 5, 0, 7, 3, 0, 4, 7, 3, 2, 6, 3, 6, 7});
  // A path cut off at the bounce limit returns no light, so the limit is set high enough for
  // nearly every path to find the opening.
  r.scene()->integrator->set("max_bounce", 64);
  // Zero turns clamping off. All light seen here arrives after a bounce, so a clamp could darken
  // the result.
  r.scene()->integrator->set("sample_clamp_indirect", 0.0f);
  look_along_y(r.scene(), {0, 0, 0}, 8, 8, 0, 0.2f);
  r.run(16, 4);
  ASSERT_FALSE(r.pixels.empty());
  for (int y = 2; y < 6; ++y) {
    for (int x = 2; x < 6; ++x) EXPECT_NEAR(r.pixel(x, y).y, 1.0f, 0.02f) << x << "," << y;
  }
}

TEST(RenderTest, APointLightOnADiffusePlaneFollowsTheInverseSquareLaw) {
  // Looking straight down with an orthographic camera: pixel (x, y) sees
  // the floor point below it. L = albedo/pi x I x cos(theta) / r^2 with
  // I = power / 4 pi.
  const int size = 64;
  Render r(size, size, 2, 2);
  const float albedo = 0.8f, power = 100.0f;
  // The light is off centre in both x and y by different amounts, so a flipped or swapped axis
  // would change the pattern and fail.
  const float3 light_at{0.5f, -0.25f, 1.5f};
  Shader* floor = closure_shader(r.scene(), "diffuse_bsdf", "bsdf", {{"color", float3{albedo, albedo, albedo}}});
  add_mesh(r.scene(), floor, {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}}, {0, 1, 2, 0, 2, 3});
  Light* light = r.scene()->create_node<Light>();
  light->set("strength", float3{power, power, power});
  Object* holder = r.scene()->create_node<Object>();
  holder->set("geometry", static_cast<Node*>(light));
  holder->set("tfm", transform_translate(light_at));
  // Camera 10 above the origin looking down -z: camera x = world x, y = world y.
  Camera* camera = r.scene()->camera;
  camera->set("matrix", Transform{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 10}});
  camera->set("full_width", size);
  camera->set("full_height", size);
  camera->set("camera_type", 1);
  camera->need_flags_update = true;
  // With no bounces only direct light remains, which is all that the formula covers.
  r.scene()->integrator->set("max_bounce", 0);
  r.run(2, 2);
  ASSERT_FALSE(r.pixels.empty());
  // Steps of 9 from 4 to 58 sample 7 x 7 pixels across the frame.
  for (int y = 4; y < size; y += 9) {
    for (int x = 4; x < size; x += 9) {
      // Pixel centres of the [-1, 1] view plane; camera y runs opposite to world y.
      const float wx = -1.0f + (x + 0.5f) * 2.0f / size, wy = -(-1.0f + (y + 0.5f) * 2.0f / size);
      const float3 d = light_at - float3{wx, wy, 0};
      const float r2 = dot(d, d), cos_theta = d.z / std::sqrt(r2);
      // Straight below the light r is 1.5 and the cosine 1, giving 0.8 / pi x 100 / (4 pi) / 2.25,
      // about 0.90. The tolerance is relative, so dim pixels are held as tightly as bright ones.
      const float expected = albedo / kPi * power / (4 * kPi) * cos_theta / r2;
      EXPECT_NEAR(r.pixel(x, y).x, expected, 0.03f * expected) << x << "," << y;
    }
  }
}

// Closest hit by testing every triangle (Moller-Trumbore), and whether the
// hit lies close to an edge, where two float methods may disagree.
float brute_force_hit(const std::vector<float3>& v, const std::vector<int>& tris, float3 o, float3 d, bool* near_edge) {
  // Infinity stands for no hit; the caller tests for it with isfinite().
  float best = std::numeric_limits<float>::infinity();
  *near_edge = false;
  for (size_t t = 0; t < tris.size(); t += 3) {
    const float3 a = v[size_t(tris[t])], e1 = v[size_t(tris[t + 1])] - a, e2 = v[size_t(tris[t + 2])] - a;
    const float3 p = cross(d, e2);
    const float det = dot(e1, p);
    // A determinant near zero means that the ray is parallel to the triangle or the triangle has
    // no area; dividing by it would give meaningless coordinates.
    if (std::fabs(det) < 1e-12f) continue;
    const float3 s = o - a;
    const float u = dot(s, p) / det;
    const float3 q = cross(s, e1);
    const float w = dot(d, q) / det;
    const float dist = dot(e2, q) / det;
    const float eps = 1e-4f;
    // u and w are barycentric coordinates. The bounds are widened by eps so that near misses reach
    // the check below: u = -0.00005 goes on, u = -0.001 is dropped. Hits at or behind the origin
    // are dropped too.
    if (u < -eps || w < -eps || u + w > 1 + eps || dist <= 0) continue;
    const bool edge = u < eps || w < eps || u + w > 1 - eps;
    // Just outside the triangle. This is not a hit, but the other method may round it to one, so
    // the ray is flagged if the point is nearer than the best so far.
    if (u < 0 || w < 0 || u + w > 1) {
      if (dist < best) *near_edge = true;
      continue;
    }
    if (dist < best) {
      best = dist;
      *near_edge = edge;
    }
  }
  return best;
}

TEST(RenderTest, EmbreeFindsTheSameHitsAsBruteForce) {
  // The fixed seed repeats the same triangles and rays on each run. The generator carries on
  // across both BVH types, so they share the mesh but see different rays.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
  std::vector<float3> verts;
  std::vector<int> tris;
  for (int t = 0; t < 40; ++t) {
    const float3 centre{coord(random), coord(random), coord(random)};
    for (int k = 0; k < 3; ++k) {
      // No vertex is shared: 40 triangles use 120 vertices, with the corners at most 0.4 from
      // their centre along each axis.
      verts.push_back(centre + float3{coord(random), coord(random), coord(random)} * 0.4f);
      tris.push_back(int(verts.size()) - 1);
    }
  }
  for (BVHType type : {BVH_TYPE_STATIC, BVH_TYPE_DYNAMIC}) {
    SceneParams params;
    params.bvh_type = type;
    Scene scene(params);
    add_mesh(&scene, scene.default_surface, verts, tris);
    const RenderScene render(&scene, 1);
    int hits = 0;
    for (int i = 0; i < 2000; ++i) {
      const float3 o{coord(random) * 3, coord(random) * 3, coord(random) * 3};
      // Origins lie within 3 of the middle on each axis and aim at a point within 0.3 of it, so a
      // good share of the rays meets a triangle.
      const float3 d = normalize(float3{coord(random), coord(random), coord(random)} * 0.3f - o);
      bool near_edge = false;
      const float expected = brute_force_hit(verts, tris, o, d, &near_edge);
      if (near_edge) continue;
      RayHit hit;
      const bool found = render.intersect(o, d, 0.0f, std::numeric_limits<float>::infinity(), &hit);
      // A disagreement ends the test, since the distances compared below mean something only when
      // both methods hit.
      ASSERT_EQ(found, std::isfinite(expected)) << i;
      if (found) {
        ++hits;
        // The tolerance is absolute up to distance 1 and grows with it beyond: a hit at 4 may
        // differ by 0.0004.
        EXPECT_NEAR(hit.t, expected, 1e-4f * std::max(1.0f, expected)) << i;
        // Brackets the hit from both sides: for a hit at 2, a shadow ray of length 2.02 is blocked
        // and one of 1.98 is not.
        EXPECT_TRUE(render.occluded(o, d, expected * 1.01f));
        EXPECT_FALSE(render.occluded(o, d, expected * 0.99f));
      }
    }
    // Keeps the loop from passing on misses and skipped rays alone.
    EXPECT_GT(hits, 200);
  }
}

// A small lit scene with every node kind of the fixed set.
void build_mixed_scene(Scene* scene) {
  set_background(scene, {0.2f, 0.25f, 0.3f});
  auto graph = std::make_unique<ShaderGraph>();
  ShaderNode* tc = graph->add(std::make_unique<ShaderNode>(NodeType::find("texture_coordinate")));
  ShaderNode* checker = graph->add(std::make_unique<ShaderNode>(NodeType::find("checker_texture")));
  checker->set("scale", 4.0f);
  checker->set("color1", float3{0.9f, 0.2f, 0.1f});
  checker->set("color2", float3{0.1f, 0.8f, 0.3f});
  ShaderNode* diffuse = graph->add(std::make_unique<ShaderNode>(NodeType::find("diffuse_bsdf")));
  ShaderNode* glossy = graph->add(std::make_unique<ShaderNode>(NodeType::find("glossy_bsdf")));
  ShaderNode* mix = graph->add(std::make_unique<ShaderNode>(NodeType::find("mix_closure")));
  graph->connect(tc->output("generated"), checker->input("vector"));
  graph->connect(checker->output("color"), diffuse->input("color"));
  // The checker drives the mix factor as well as the diffuse colour, so both outputs of one node
  // are used and the floor varies in closure, not just in colour.
  graph->connect(checker->output("fac"), mix->input("fac"));
  graph->connect(diffuse->output("bsdf"), mix->input("closure1"));
  graph->connect(glossy->output("bsdf"), mix->input("closure2"));
  graph->connect(mix->output("closure"), graph->output()->input("surface"));
  Shader* floor = scene->create_node<Shader>();
  floor->set_graph(std::move(graph));
  add_mesh(scene, floor, {{-3, 1, -1}, {3, 1, -1}, {3, 7, -1}, {-3, 7, -1}}, {0, 1, 2, 0, 2, 3});
  add_sphere(scene, closure_shader(scene, "principled_bsdf", "bsdf", {{"base_color", float3{0.8f, 0.5f, 0.2f}}}),
             {0, 4, 0}, 0.8f);
  Light* light = scene->create_node<Light>();
  light->set("light_type", int{LIGHT_AREA});
  light->set("strength", float3{40, 40, 40});
  Object* holder = scene->create_node<Object>();
  holder->set("geometry", static_cast<Node*>(light));
  holder->set("tfm", transform_translate({0, 3, 3}));
  // The camera size stays at 24 x 16 even for callers that render 8 x 4 or 64 x 64; the progress
  // test counts pixels by the buffer given to reset().
  look_along_y(scene, {0, 0, 0.3f}, 24, 16);
}

TEST(RenderTest, FixedSettingsGiveTheSameFrameOnAnyThreadCount) {
  std::vector<std::vector<float>> frames;
  for (int threads : {1, 5}) {
    Render r(24, 16, 3, threads);
    build_mixed_scene(r.scene());
    r.run(3, threads);
    ASSERT_EQ(r.pixels.size(), 24u * 16 * 4);
    frames.push_back(r.pixels);
    // A second render of the same session repeats the first.
    r.run(3, threads);
    // frames holds a copy, so the second run can overwrite r.pixels. The comparison is exact,
    // which means that random numbers and the order of summing must not depend on which thread
    // takes which work.
    EXPECT_EQ(r.pixels, frames.back());
  }
  EXPECT_EQ(frames[0], frames[1]);
  float sum = 0;
  for (float v : frames[0]) sum += v;
  EXPECT_GT(sum, 24 * 16 * 1.0f);  // alpha alone gives 1 per pixel; the scene is lit

  Render other(24, 16, 3, 2);
  build_mixed_scene(other.scene());
  // Shows that the seed reaches the sampling; without this, a renderer that ignored it would still
  // pass the checks above.
  other.scene()->integrator->set("seed", 99);
  other.run(3, 2);
  EXPECT_NE(other.pixels, frames[0]);
}

TEST(RenderTest, ProgressReportsEverySamplePassAndTheEnd) {
  Render r(8, 4, 5, 3);
  build_mixed_scene(r.scene());
  std::vector<std::string> statuses;
  std::vector<double> fractions;
  std::mutex mutex;
  r.session->progress.set_update_callback([&] {
    std::string status, substatus;
    r.session->progress.get_status(status, substatus);
    // Updates may come from more than one render thread, so the two vectors are extended together
    // under a lock and their indices stay paired.
    std::lock_guard<std::mutex> lock(mutex);
    statuses.push_back(status + "|" + substatus);
    fractions.push_back(r.session->progress.get_progress());
  });
  r.run(5, 3);
  // Guards the fixed indices below. Index 0 is the scene update and index 1 is sample 0, so index
  // 3 is sample 2 and its fraction 2/5.
  ASSERT_GE(statuses.size(), 7u);
  EXPECT_EQ(statuses.front(), "Updating Scene|");
  EXPECT_EQ(statuses[1], "Rendering|Sample 0/5");
  EXPECT_EQ(fractions[1], 0.0);
  EXPECT_EQ(statuses[statuses.size() - 2], "Rendering|Sample 5/5");
  EXPECT_EQ(statuses.back(), "Finished|");
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_DOUBLE_EQ(fractions[3], 2.0 / 5.0);
  // Counted over pixels and samples together: 8 x 4 x 5 = 160.
  EXPECT_EQ(r.session->progress.finished_pixel_samples(), 8u * 4 * 5);
}

TEST(RenderTest, DeletingASessionStopsItsRender) {
  // Nothing of the render may run on after the session is gone.
  std::vector<float> pixels;
  auto session = std::make_unique<Session>(SessionParams(), SceneParams());
  build_mixed_scene(session->scene);
  session->set_output_driver(std::make_unique<CaptureDriver>(&pixels));
  SessionParams params;
  // Far more work than can finish before the session is deleted: 64 x 64 x 100000 is about 410
  // million pixel samples.
  params.samples = 100000;
  params.threads = 2;
  BufferParams buffer;
  buffer.width = buffer.full_width = 64;
  buffer.height = buffer.full_height = 64;
  session->reset(params, buffer);
  session->start();
  // This destroys the session through its unique_ptr, unlike the session->reset() call above. A
  // vector that is still empty shows that no frame was delivered.
  session.reset();
  EXPECT_TRUE(pixels.empty());
}

// A frame whose rows are numbered from the bottom: row y has red y / 10.
class RowTile : public OutputDriver::Tile {
 public:
  // Width and height differ, so swapping them would be noticed.
  RowTile() { width = full_width = 3, height = full_height = 5; }
  bool get_pass_pixels(const std::string& pass, int channels, float* pixels) const override {
    // Refusing other passes gives the failure test its unreadable "depth" pass.
    if (pass != "combined" || channels != 4) return false;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        float* p = pixels + (y * width + x) * 4;
        p[0] = float(y) / 10.0f, p[1] = 0.5f, p[2] = 0.0f, p[3] = 1.0f;
      }
    }
    return true;
  }
};

TEST(OIIOOutputDriverTest, WritesTheFrameTopRowFirst) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "cycles-driver";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "box.png").string();
  std::vector<std::string> log;
  OIIOOutputDriver(file, "combined", [&](const std::string& line) { log.push_back(line); }).write_render_tile(RowTile());
  std::ifstream in(file, std::ios::binary);
  // The empty braces make the end-of-stream iterator, so the whole file is read.
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const base::Image<unsigned char> image = base::PNGCodec::decompress(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), base::kImageFormatRGBA, 1);
  ASSERT_EQ(image.width(), 3);
  ASSERT_EQ(image.height(), 5);
  for (int y = 0; y < 5; ++y) {
    // File row y is frame row 4 - y: 0.4 x 255 = 102, ..., 0.
    EXPECT_EQ(image.data()[y * image.stride()], static_cast<unsigned char>(float(4 - y) / 10.0f * 255.0f)) << y;
    EXPECT_EQ(image.data()[y * image.stride() + 1], 127);
  }
  EXPECT_EQ(log, std::vector<std::string>{"Writing render output " + file});
  std::filesystem::remove_all(dir);
}

TEST(OIIOOutputDriverTest, ReportsFailuresThroughItsLogFunction) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "cycles-driver-fail";
  // The folder exists, so the first and last case can fail only for their own reason: an unknown
  // pass and a file type that is not written. The middle case relies on its subfolder being
  // absent.
  std::filesystem::create_directories(dir);
  struct Case {
    std::string file, pass, failure;
  } cases[] = {
      {(dir / "a.png").string(), "depth", "Failed to read render pass pixels"},
      {(dir / "missing" / "a.png").string(), "combined", "Failed to create image file " + (dir / "missing" / "a.png").string()},
      {(dir / "a.exr").string(), "combined", "Failed to create image file " + (dir / "a.exr").string()},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    OIIOOutputDriver(c.file, c.pass, [&](const std::string& line) { log.push_back(line); }).write_render_tile(RowTile());
    // The first line is the usual notice of the output path and the second is the failure; the
    // count is asserted before log[1] is read.
    ASSERT_EQ(log.size(), 2u) << c.file;
    EXPECT_EQ(log[1], c.failure);
    // A failed write leaves no file behind, not even when the path was usable and only the pass
    // was refused.
    EXPECT_FALSE(std::filesystem::exists(c.file));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ccl
