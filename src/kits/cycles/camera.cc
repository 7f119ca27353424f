/*
 * Derives the view plane from the frame size, keeping the shorter side at [-1, 1]; update does so
 * only while the flag is set, so socket changes must set it.
 */
#include "kits/cycles/camera.h"

namespace ccl {

Camera::Camera() : Node(node_type()) {}

const NodeType* Camera::node_type() { return NodeType::find("camera"); }

void Camera::update(Scene*) {
  if (!need_flags_update) return;
  compute_auto_viewplane();
  need_flags_update = false;
}

void Camera::compute_auto_viewplane() {
  const int width = get<int>("full_width");
  const int height = get<int>("full_height");
  if (width <= 0 || height <= 0) {
    viewplane[0] = -1.0f, viewplane[1] = 1.0f, viewplane[2] = -1.0f, viewplane[3] = 1.0f;
    return;
  }
  // Both sizes are positive here. 1024 x 512 gives 2 and the plane [-2, 2] x [-1, 1]; 512 x 1024
  // gives 0.5 and [-1, 1] x [-2, 2].
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  if (width >= height) {
    viewplane[0] = -aspect, viewplane[1] = aspect, viewplane[2] = -1.0f, viewplane[3] = 1.0f;
  } else {
    viewplane[0] = -1.0f, viewplane[1] = 1.0f, viewplane[2] = -1.0f / aspect, viewplane[3] = 1.0f / aspect;
  }
}

}  // namespace ccl
