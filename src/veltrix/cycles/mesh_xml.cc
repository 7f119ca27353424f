/*
 * Builds scene geometry from one XML mesh node. read_mesh picks or creates the mesh, parses the
 * point, corner and face-size lists into a MeshLists, and then takes either the triangle path or
 * the subdivision path. Both paths find their faces with faces_within and test indices with
 * vertex_ok, so a bad face is reported on standard error and left out instead of stopping the
 * read. Per-corner attributes are looked up by position in "verts", which is why face offsets are
 * carried along unchanged when faces are dropped.
 */
#include "veltrix/cycles/mesh_xml.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kits/cycles/string_util.h"

namespace veltrix::cycles {
namespace {

using ccl::float3;

// Face i takes the next nverts[i] entries of verts, and each entry indexes points. With nverts {3,
// 4}, the first face uses verts 0 to 2 and the second verts 3 to 6.
struct MeshLists {
  std::vector<float3> points;
  std::vector<int> verts;
  std::vector<int> nverts;
};

// The faces whose corners lie inside `verts`: (corner offset, corner count).
// A negative count, or a face running past the list, ends the walk.
std::vector<std::pair<size_t, int>> faces_within(const MeshLists& lists) {
  std::vector<std::pair<size_t, int>> faces;
  size_t offset = 0;
  for (size_t i = 0; i < lists.nverts.size(); ++i) {
    const int n = lists.nverts[i];
    // The sign is tested before the cast, which would turn a negative count into a huge one. With
    // nverts {3, 4} and only 6 verts, face 1 fails as 3 + 4 > 6. Later faces cannot be kept,
    // because their offsets depend on this count.
    if (n < 0 || offset + static_cast<size_t>(n) > lists.verts.size()) {
      std::fprintf(stderr, "Mesh face %zu runs past the \"verts\" list; it and the faces after it are skipped.\n", i);
      break;
    }
    faces.emplace_back(offset, n);
    offset += static_cast<size_t>(n);
  }
  return faces;
}

// The list's value at i, 0 past its end.
float at(const std::vector<float>& list, size_t i) { return i < list.size() ? list[i] : 0.0f; }

// The corner must already lie inside verts, which holds for the offsets faces_within returns. Only
// the vertex index stored there is tested here.
bool vertex_ok(const MeshLists& lists, size_t corner) {
  const int v = lists.verts[corner];
  return v >= 0 && static_cast<size_t>(v) < lists.points.size();
}

void report_skipped(size_t skipped, const char* what) {
  if (skipped) std::fprintf(stderr, "Skipped %zu %s with a vertex index outside \"P\".\n", skipped, what);
}

// "UV" wins when a node has both spellings. The returned literal is also the name the caller reads
// the list by.
const char* uv_attribute(const pugi::xml_node& node) {
  if (node.attribute("UV")) return "UV";
  if (node.attribute("uv")) return "uv";
  return nullptr;
}

// Splits each face into a fan around its first corner, so n corners give n - 2 triangles and fewer
// than three give none. A face at offset 3 with 4 corners becomes the corner triples (3, 4, 5) and
// (3, 5, 6).
void read_triangles(SceneReadState& state, ccl::Mesh* mesh, const MeshLists& lists, const pugi::xml_node& node) {
  const auto faces = faces_within(lists);
  size_t triangle_count = 0;
  for (const auto& [offset, n] : faces) triangle_count += n >= 3 ? static_cast<size_t>(n - 2) : 0;
  // The reserved count is an upper bound, since triangles with a bad vertex index are only dropped
  // in the loop below.
  mesh->reserve_mesh(lists.points.size(), mesh->num_triangles() + triangle_count);

  // The corner positions in "verts" of every triangle added, for the
  // per-corner attributes.
  const size_t first_triangle = mesh->num_triangles();
  std::vector<size_t> corners;
  corners.reserve(triangle_count * 3);
  size_t skipped = 0;
  for (const auto& [offset, n] : faces) {
    for (int j = 0; j + 3 <= n; ++j) {
      const size_t c[3] = {offset, offset + static_cast<size_t>(j) + 1, offset + static_cast<size_t>(j) + 2};
      if (!vertex_ok(lists, c[0]) || !vertex_ok(lists, c[1]) || !vertex_ok(lists, c[2])) {
        ++skipped;
        continue;
      }
      mesh->add_triangle(lists.verts[c[0]], lists.verts[c[1]], lists.verts[c[2]], 0, state.smooth);
      // Recorded only for triangles really added, so entry k keeps matching mesh corner
      // first_triangle * 3 + k even after some were skipped.
      corners.insert(corners.end(), c, c + 3);
    }
  }
  report_skipped(skipped, "triangles");

  if (node.attribute("N")) {
    const std::vector<float> normals = ccl::xml_read_float_list(node.attribute("N").value());
    ccl::Attribute* attribute = mesh->attributes.add(ccl::ATTR_STD_VERTEX_NORMAL);
    // Copies no more normals than both sides have. A trailing incomplete triple is ignored: 7
    // numbers count as 2 normals.
    const size_t count = std::min(attribute->size(), normals.size() / 3);
    std::copy_n(normals.begin(), count * 3, attribute->data.begin());
  }

  // Per-corner lists: `width` numbers for the corner at position c of
  // "verts", stored for every corner of the triangles added above.
  auto fill_corners = [&](ccl::AttributeStandard std, const char* name, size_t width) {
    const std::vector<float> values = ccl::xml_read_float_list(node.attribute(name).value());
    ccl::Attribute* attribute = mesh->attributes.add(std);
    for (size_t k = 0; k < corners.size(); ++k) {
      float* out = attribute->element_data(first_triangle * 3 + k);
      if (!out) continue;
      // With width 2, the corner at position 5 of "verts" reads values 10 and 11. A list that is
      // too short supplies zeros instead of being read past its end.
      for (size_t w = 0; w < width; ++w) out[w] = at(values, corners[k] * width + w);
    }
  };
  if (const char* uv = uv_attribute(node)) fill_corners(ccl::ATTR_STD_UV, uv, 2);
  if (node.attribute("tangent")) fill_corners(ccl::ATTR_STD_UV_TANGENT, "tangent", 3);
  if (node.attribute("tangent_sign")) fill_corners(ccl::ATTR_STD_UV_TANGENT_SIGN, "tangent_sign", 1);
}

// Passes whole faces to the mesh without splitting them. One bad corner drops the entire face
// here, whereas the triangle path loses only the fan triangles that touch it.
void read_subdivision_faces(SceneReadState& state, ccl::Mesh* mesh, const MeshLists& lists,
                            const pugi::xml_node& node) {
  auto faces = faces_within(lists);
  size_t skipped = 0;
  std::erase_if(faces, [&](const std::pair<size_t, int>& face) {
    for (int k = 0; k < face.second; ++k) {
      // Counting inside the predicate is exact because std::erase_if applies it once per face.
      if (!vertex_ok(lists, face.first + static_cast<size_t>(k))) return ++skipped, true;
    }
    return false;
  });
  report_skipped(skipped, "subdivision faces");
  size_t corner_count = 0;
  for (const auto& face : faces) corner_count += static_cast<size_t>(face.second);
  mesh->reserve_subd_faces(mesh->num_subd_faces() + faces.size(), mesh->subd_face_corners.size() + corner_count);

  // Taken before the faces are added, so that the UV loop starts at the first new corner when the
  // mesh already had some.
  const size_t first_corner = mesh->subd_face_corners.size();
  for (const auto& [offset, n] : faces) mesh->add_subd_face(lists.verts.data() + offset, n, 0, state.smooth);

  if (const char* uv = uv_attribute(node)) {
    const std::vector<float> values = ccl::xml_read_float_list(node.attribute(uv).value());
    ccl::Attribute* attribute = mesh->subd_attributes.add(ccl::ATTR_STD_UV);
    size_t corner = first_corner;
    for (const auto& [offset, n] : faces) {
      for (int k = 0; k < n; ++k, ++corner) {
        float* out = attribute->element_data(corner);
        if (!out) continue;
        const float u = at(values, offset + static_cast<size_t>(k));
        out[0] = out[1] = out[2] = u;
      }
    }
  }

  float dicing_rate = state.dicing_rate;
  if (pugi::xml_attribute a = node.attribute("dicing_rate")) dicing_rate = ccl::xml_read_float(a.value());
  // The node's own rate overrides the inherited one, and either is raised to at least 0.1: a rate
  // of 0.02 is stored as 0.1.
  mesh->set("subd_dicing_rate", std::max(dicing_rate, 0.1f));
  mesh->set("subd_objecttoworld", state.tfm);
}

// Reuses the current object's geometry when that is a mesh. With no object, no geometry or
// geometry of another type, it creates a new mesh and a new object to hold it, leaving
// state.object as it was. Either way the object that carries the mesh gets the current transform.
ccl::Mesh* target_mesh(SceneReadState& state) {
  if (state.object) {
    auto* geometry = dynamic_cast<ccl::Geometry*>(state.object->get<ccl::Node*>("geometry"));
    if (geometry && geometry->geometry_type() == ccl::Geometry::MESH) {
      state.object->set("tfm", state.tfm);
      return static_cast<ccl::Mesh*>(geometry);
    }
  }
  ccl::Mesh* mesh = state.scene->create_node<ccl::Mesh>();
  ccl::Object* object = state.scene->create_node<ccl::Object>();
  object->set("geometry", static_cast<ccl::Node*>(mesh));
  object->set("tfm", state.tfm);
  return mesh;
}

}  // namespace

void read_mesh(SceneReadState& state, const pugi::xml_node& node) {
  ccl::Mesh* mesh = target_mesh(state);
  mesh->get<std::vector<ccl::Node*>>("used_shaders").push_back(state.shader);

  MeshLists lists;
  const std::vector<float> p = ccl::xml_read_float_list(node.attribute("P").value());
  lists.points.reserve(p.size() / 3);
  // Stops at the last full triple, so 8 numbers give 2 points and the remaining two are ignored.
  for (size_t i = 0; i + 3 <= p.size(); i += 3) lists.points.push_back({p[i], p[i + 1], p[i + 2]});
  lists.verts = ccl::xml_read_int_list(node.attribute("verts").value());
  lists.nverts = ccl::xml_read_int_list(node.attribute("nverts").value());

  if (pugi::xml_attribute a = node.attribute("subdivision")) {
    if (ccl::string_iequals(a.value(), "catmull-clark")) mesh->set("subdivision_type", int{ccl::SUBDIVISION_CATMULL_CLARK});
    if (ccl::string_iequals(a.value(), "linear")) mesh->set("subdivision_type", int{ccl::SUBDIVISION_LINEAR});
  }
  mesh->set("verts", lists.points);

  // Asks the mesh and not the XML attribute, because an absent or unknown attribute value leaves
  // the type as it was, and a reused mesh may already be a subdivision mesh.
  const bool subdivision = mesh->get<int>("subdivision_type") != ccl::SUBDIVISION_NONE;
  if (subdivision) {
    read_subdivision_faces(state, mesh, lists, node);
  } else {
    read_triangles(state, mesh, lists, node);
  }

  if (state.scene->need_attribute(mesh, ccl::ATTR_STD_GENERATED)) {
    // Must follow the same branch as the faces above, since the two kinds of mesh keep their
    // attributes in separate sets. The generated coordinates are the points copied one for one.
    ccl::AttributeSet& set = subdivision ? mesh->subd_attributes : mesh->attributes;
    ccl::Attribute* generated = set.add(ccl::ATTR_STD_GENERATED);
    for (size_t i = 0; i < lists.points.size(); ++i) {
      if (float* out = generated->element_data(i)) out[0] = lists.points[i].x, out[1] = lists.points[i].y, out[2] = lists.points[i].z;
    }
  }
}

}  // namespace veltrix::cycles
