// Per-vertex and per-corner data of meshes (normals, texture coordinates,
// tangents, generated coordinates), addressed by standard kind.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ccl {

class Mesh;

enum AttributeStandard {
  ATTR_STD_NONE = 0,
  ATTR_STD_VERTEX_NORMAL = 1,
  ATTR_STD_UV = 2,
  ATTR_STD_UV_TANGENT = 3,
  ATTR_STD_UV_TANGENT_SIGN = 4,
  ATTR_STD_GENERATED = 6,
};

// The attribute's name: "N", "uv", "tangent", "tangent_sign", "generated";
// "" for any other value.
const char* attribute_standard_name(AttributeStandard std);

enum AttributeElement { ATTR_ELEMENT_VERTEX, ATTR_ELEMENT_CORNER };

// One attribute: `components` floats per element, zero-initialised.
struct Attribute {
  std::string name;
  AttributeStandard std = ATTR_STD_NONE;
  AttributeElement element = ATTR_ELEMENT_VERTEX;
  int components = 1;
  std::vector<float> data;

  // Number of elements held.
  size_t size() const { return data.size() / static_cast<size_t>(components); }
  // The floats of element i; null when i is out of range.
  float* element_data(size_t i);
};

// The attributes of one mesh, either of its triangles or of its subdivision
// faces. Sizes follow the mesh at the time an attribute is added: vertices
// for per-vertex kinds, triangle corners (or subdivision corners) for
// per-corner kinds.
class AttributeSet {
 public:
  AttributeSet(const Mesh* mesh, bool subdivision);

  // The attribute of that kind, added (zero-filled) when missing and
  // resized to the mesh's current counts when present; null for
  // ATTR_STD_NONE and unknown kinds. Per vertex: N and generated (3 floats).
  // Per corner: uv (2 floats; 3 in a subdivision set), tangent (3) and
  // tangent_sign (1).
  Attribute* add(AttributeStandard std);

  // The attribute of that kind, or null.
  Attribute* find(AttributeStandard std);
  const Attribute* find(AttributeStandard std) const;

  size_t count() const { return attributes_.size(); }

 private:
  size_t elements(AttributeElement element) const;

  const Mesh* mesh_;
  bool subdivision_;
  std::vector<std::unique_ptr<Attribute>> attributes_;
};

}  // namespace ccl
