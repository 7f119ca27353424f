/*
 * Stores mesh attributes as flat float arrays, at most one per standard kind. AttributeSet::add
 * chooses element type and component count from the kind and sizes the array from the mesh's
 * current counts. A set does not follow later mesh changes by itself: add has to be called again
 * to resize an attribute.
 */
#include "kits/cycles/attribute.h"

#include "kits/cycles/geometry.h"

namespace ccl {

const char* attribute_standard_name(AttributeStandard std) {
  switch (std) {
    case ATTR_STD_VERTEX_NORMAL: return "N";
    case ATTR_STD_UV: return "uv";
    case ATTR_STD_UV_TANGENT: return "tangent";
    case ATTR_STD_UV_TANGENT_SIGN: return "tangent_sign";
    case ATTR_STD_GENERATED: return "generated";
    default: return "";
  }
}

float* Attribute::element_data(size_t i) {
  if (i >= size()) return nullptr;
  // With 3 components, element 2 starts at float 6.
  return data.data() + i * static_cast<size_t>(components);
}

AttributeSet::AttributeSet(const Mesh* mesh, bool subdivision) : mesh_(mesh), subdivision_(subdivision) {}

size_t AttributeSet::elements(AttributeElement element) const {
  if (element == ATTR_ELEMENT_VERTEX) return mesh_->num_verts();
  // Triangles have three corners each, so 10 triangles give 30 elements. Subdivision faces vary in
  // size, so their stored corners are counted instead.
  return subdivision_ ? mesh_->subd_face_corners.size() : mesh_->num_triangles() * 3;
}

Attribute* AttributeSet::add(AttributeStandard std) {
  if (Attribute* existing = find(std)) {
    // Existing values are kept and only new floats are zero: going from 4 to 6 vertices with 3
    // components grows 12 floats to 18.
    existing->data.resize(elements(existing->element) * static_cast<size_t>(existing->components), 0.0f);
    return existing;
  }
  auto attribute = std::make_unique<Attribute>();
  attribute->std = std;
  attribute->name = attribute_standard_name(std);
  switch (std) {
    case ATTR_STD_VERTEX_NORMAL:
    case ATTR_STD_GENERATED:
      attribute->element = ATTR_ELEMENT_VERTEX;
      attribute->components = 3;
      break;
    case ATTR_STD_UV:
      attribute->element = ATTR_ELEMENT_CORNER;
      attribute->components = subdivision_ ? 3 : 2;
      break;
    case ATTR_STD_UV_TANGENT:
      attribute->element = ATTR_ELEMENT_CORNER;
      attribute->components = 3;
      break;
    case ATTR_STD_UV_TANGENT_SIGN:
      attribute->element = ATTR_ELEMENT_CORNER;
      attribute->components = 1;
      break;
    default:
      // The unfinished attribute is freed here and the set stays unchanged.
      return nullptr;
  }
  attribute->data.assign(elements(attribute->element) * static_cast<size_t>(attribute->components), 0.0f);
  attributes_.push_back(std::move(attribute));
  // The set keeps ownership. The attribute stays at its address when the vector grows, but
  // pointers into its data may not outlive a resize.
  return attributes_.back().get();
}

Attribute* AttributeSet::find(AttributeStandard std) {
  for (auto& a : attributes_) {
    if (a->std == std) return a.get();
  }
  return nullptr;
}

const Attribute* AttributeSet::find(AttributeStandard std) const {
  return const_cast<AttributeSet*>(this)->find(std);
}

}  // namespace ccl
