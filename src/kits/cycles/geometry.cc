/*
 * Builds meshes face by face in flat parallel arrays, while vertices live in the node's "verts"
 * socket. The reserve calls only set capacity aside; the add calls append the faces.
 */
#include "kits/cycles/geometry.h"

namespace ccl {

Geometry::Geometry(const NodeType* type, Type geometry_type) : Node(type), geometry_type_(geometry_type) {}

// Both sets receive the mesh while it is still being built, which works because their constructor
// only stores the pointer.
Mesh::Mesh() : Geometry(node_type(), MESH), attributes(this, false), subd_attributes(this, true) {}

const NodeType* Mesh::node_type() { return NodeType::find("mesh"); }

size_t Mesh::num_verts() const { return get<std::vector<float3>>("verts").size(); }

void Mesh::reserve_mesh(size_t verts, size_t count) {
  get<std::vector<float3>>("verts").reserve(verts);
  triangles.reserve(count * 3);
  shader.reserve(count);
  smooth.reserve(count);
}

void Mesh::add_triangle(int v0, int v1, int v2, int shader_index, bool smooth_flag) {
  // Three indices but one shader and one smooth flag per triangle, so triangle t owns indices 3t
  // to 3t + 2.
  triangles.insert(triangles.end(), {v0, v1, v2});
  shader.push_back(shader_index);
  smooth.push_back(smooth_flag);
}

void Mesh::reserve_subd_faces(size_t faces, size_t corners) {
  subd_start_corner.reserve(faces);
  subd_num_corners.reserve(faces);
  subd_shader.reserve(faces);
  subd_smooth.reserve(faces);
  subd_face_corners.reserve(corners);
}

void Mesh::add_subd_face(const int* corners, int n, int shader_index, bool smooth_flag) {
  // Taken before the corners are appended: after a first face of 4 corners, the next one starts at
  // 4.
  subd_start_corner.push_back(static_cast<int>(subd_face_corners.size()));
  subd_num_corners.push_back(n);
  subd_shader.push_back(shader_index);
  subd_smooth.push_back(smooth_flag);
  subd_face_corners.insert(subd_face_corners.end(), corners, corners + n);
}

Light::Light() : Geometry(node_type(), LIGHT) {}

const NodeType* Light::node_type() { return NodeType::find("light"); }

}  // namespace ccl
