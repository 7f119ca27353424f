// Draws one photograph's detected objects: a rectangle in the class's colour
// around every box and, at its top-left corner, a translucent plate with the
// class name and score. Drawing goes through Anti-Grain Geometry.
#pragma once

#include <string>
#include <vector>

#include "base/image/image.h"
#include "veltrix/workload/cpu/ssd_postprocessing.h"

namespace veltrix {

// The class colour: hue (class / labels) x 300 degrees at full saturation
// and value, each channel truncated to a byte.
struct ClassColor {
  unsigned char r, g, b;
};
ClassColor class_color(int class_id, size_t label_count);

// "<label>: <score>" with the score written at precision 2 ("0.96", "1").
std::string detection_label(const std::string& label, float score);

// Replaces `picture` by its RGBA conversion, draws `objects` over it in
// order (later ones overdraw earlier ones; whatever leaves the picture is
// clipped) and returns it; `picture` is left without pixels. `labels` must
// hold an entry for every class that occurs.
base::Image<unsigned char> draw_detections(base::Image<unsigned char>& picture,
                                           const std::vector<std::string>& labels,
                                           const std::vector<DetectedObject>& objects);

}  // namespace veltrix
