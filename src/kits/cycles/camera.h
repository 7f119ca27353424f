// The scene camera: frame size, camera-to-world matrix and projection.
#pragma once

#include "kits/cycles/node.h"

namespace ccl {

class Scene;

// Sockets: full_width and full_height (int, 1024 x 512), matrix (camera to
// world), camera_type (perspective, orthographic, panorama), fov (radians),
// nearclip, farclip.
class Camera : public Node {
 public:
  Camera();

  static const NodeType* node_type();

  // Set by whoever changes the sockets; update() recomputes and clears it.
  bool need_flags_update = true;

  // Recomputes what depends on the sockets (the view plane) when flagged.
  void update(Scene* scene);

  // The view plane for the frame's aspect: [-a, a] x [-1, 1] for a wide
  // frame, [-1, 1] x [-1/a, 1/a] for a tall one. A size of 0 or less in
  // either direction gives the square [-1, 1] x [-1, 1].
  void compute_auto_viewplane();

  // Left, right, bottom, top of the view plane.
  float viewplane[4] = {-1.0f, 1.0f, -1.0f, 1.0f};
};

}  // namespace ccl
