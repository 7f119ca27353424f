// Post-processing of a single-shot detector's outputs: box regression over
// the anchors with a confidence threshold, per-class non-maximum
// suppression, and the readers of the anchors and labels assets.
// Coordinates are normalised to [0, 1]; the two axes are treated alike.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace base {
class AssetCache;
}  // namespace base

namespace veltrix {

// (min axis 0, min axis 1, max axis 0, max axis 1).
using Box = std::array<float, 4>;

// One labelled box.
struct Detection {
  Box box{};
  float score = 0.0f;    // class confidence x 100
  int32_t class_index = 0;  // 1..classes - 1 (0 is the background)
};

// For each anchor in order and each class j >= 1 whose confidence is not
// below `threshold` (NaN included), the anchor moved and scaled by its
// transform (variances 0.1 and 0.2, single precision), clipped to the unit
// square, with score confidence x 100 and class j. Fails a check
// (veltrix::CheckException) unless the three inputs have the same number of
// rows and every anchor and transform row holds at least 4 values.
std::vector<Detection> decode_boxes(const std::vector<std::vector<float>>& anchors,
                                    const std::vector<std::vector<float>>& transforms,
                                    const std::vector<std::vector<float>>& confs,
                                    float threshold);

// Sorted by class ascending and score descending, then round by round: the
// first remaining detection is kept and leaves, with every detection of its
// class whose overlap with it is not below `threshold` (NaN overlaps
// included). The result keeps that order.
std::vector<Detection> non_max_suppression(std::vector<Detection> detections, float threshold);

// Intersection area over union area; NaN when both boxes are empty.
float intersection_over_union(const Detection& a, const Detection& b);
float box_iou(const Box& a, const Box& b);

// The anchor (two corners) moved by transform[0..1] x 0.1 of its size and
// scaled by exp(transform[2..3] x 0.2), clipped to the unit square. Reads
// four values of each; the caller guarantees them.
Box decode_box(const float* anchor, const float* transform);

// Each coordinate limited to its axis's bounds; NaN becomes the upper bound.
void clip_box(Box& box, float min0, float min1, float max0, float max1);

// (box[2] - box[0]) x (box[3] - box[1]).
float box_area(const Box& box);

// "[a, b, c, d]" in the stream's number format.
std::ostream& operator<<(std::ostream& out, const Box& box);

// The anchors asset: a JSON array of arrays of at least four numbers, one
// row of four floats each. JSON type errors propagate as std::runtime_error.
std::vector<std::vector<float>> load_anchors(base::AssetCache* cache, const std::string& path);
// load_anchors of the asset's text.
std::vector<std::vector<float>> parse_anchors(const std::string& text);

// The strings of the array member `name` of the JSON object in the asset.
// Throws std::invalid_argument "json file <path> does not contain an array
// named <name>" when that member is empty; JSON type errors propagate.
std::vector<std::string> load_json_string_array(base::AssetCache* cache, const std::string& path,
                                                const std::string& name);
// load_json_string_array of the asset's text; `path` only names it in the
// error.
std::vector<std::string> parse_json_string_array(const std::string& text, const std::string& path,
                                                 const std::string& name);

}  // namespace veltrix
