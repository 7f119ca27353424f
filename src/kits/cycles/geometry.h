// Geometry of the scene: triangle and subdivision meshes, and lights (which
// objects place like meshes).
#pragma once

#include <cstddef>
#include <vector>

#include "kits/cycles/attribute.h"
#include "kits/cycles/node.h"

namespace ccl {

// Sockets shared by every geometry: used_shaders (shader nodes; faces index
// into this list).
class Geometry : public Node {
 public:
  enum Type { MESH = 0, LIGHT = 1 };

  Geometry(const NodeType* type, Type geometry_type);

  Type geometry_type() const { return geometry_type_; }

 private:
  Type geometry_type_;
};

enum SubdivisionType { SUBDIVISION_NONE = 0, SUBDIVISION_LINEAR = 1, SUBDIVISION_CATMULL_CLARK = 2 };

// Sockets: verts (points), subdivision_type (none, linear, catmull_clark),
// subd_dicing_rate (1), subd_objecttoworld. Faces are plain arrays.
class Mesh : public Geometry {
 public:
  Mesh();
  static const NodeType* node_type();

  size_t num_verts() const;
  size_t num_triangles() const { return triangles.size() / 3; }
  size_t num_subd_faces() const { return subd_start_corner.size(); }

  // Reserves room for the vertices and triangles (capacity only).
  void reserve_mesh(size_t verts, size_t triangles);
  // Appends one triangle of vertex indices, its shader index and smooth flag.
  void add_triangle(int v0, int v1, int v2, int shader, bool smooth);

  // Reserves room for subdivision faces and their corners.
  void reserve_subd_faces(size_t faces, size_t corners);
  // Appends a face of `n` corners (copied from `corners`).
  void add_subd_face(const int* corners, int n, int shader, bool smooth);

  // Triangles: three vertex indices each, with one shader index and smooth
  // flag per triangle.
  std::vector<int> triangles;
  std::vector<int> shader;
  std::vector<bool> smooth;

  // Subdivision faces: first corner and corner count per face, indexing
  // subd_face_corners, which holds vertex indices.
  std::vector<int> subd_start_corner;
  std::vector<int> subd_num_corners;
  std::vector<int> subd_shader;
  std::vector<bool> subd_smooth;
  std::vector<int> subd_face_corners;

  AttributeSet attributes;
  AttributeSet subd_attributes;
};

// Light kinds of Light's "light_type" socket.
enum LightType { LIGHT_POINT = 0, LIGHT_DISTANT = 1, LIGHT_BACKGROUND = 2, LIGHT_AREA = 3, LIGHT_SPOT = 4 };

// Sockets: light_type, strength (colour), size, sizeu, sizev, axisu, axisv,
// dir, spot_angle, spot_smooth, use_mis, cast_shadow, max_bounces,
// is_enabled. Its position and orientation come from the object holding it.
class Light : public Geometry {
 public:
  Light();
  static const NodeType* node_type();
};

}  // namespace ccl
