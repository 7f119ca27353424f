/*
 * Turns the raw outputs of a detector into a short list of labelled boxes. decode_boxes() applies
 * each anchor's transform and emits one detection per class that passes the confidence threshold;
 * non_max_suppression() then thins that list by overlap within each class. The two thresholds are
 * separate: the first is compared with the unscaled confidence, the second with a ratio of areas.
 * The loaders fetch an asset's text and hand it to the matching parser, which works on any string.
 */
#include "veltrix/workload/object_detection_prediction.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/asset_cache.h"
#include "base/json.h"
#include "veltrix/check_exception.h"

namespace veltrix {

namespace {

// Scale factors for the raw transforms: a value of 1 moves the centre by a tenth of the anchor's
// extent, or multiplies the size by exp(0.2), about 1.22.
constexpr float kCentreVariance = 0.1f;
constexpr float kSizeVariance = 0.2f;

}  // namespace

std::vector<Detection> decode_boxes(const std::vector<std::vector<float>>& anchors,
                                    const std::vector<std::vector<float>>& transforms,
                                    const std::vector<std::vector<float>>& confs,
                                    float threshold) {
  VELTRIX_CHECK(transforms.size() == anchors.size());
  VELTRIX_CHECK(transforms.size() == confs.size());
  // Every row is read at indices 0..3.
  for (size_t i = 0; i < anchors.size(); ++i) {
    // decode_box() gets bare pointers and cannot check lengths itself, so short rows have to be
    // stopped here. Confidence rows may have any length.
    VELTRIX_CHECK(anchors[i].size() >= 4);
    VELTRIX_CHECK(transforms[i].size() >= 4);
  }
  std::vector<Detection> detections;
  for (size_t i = 0; i < anchors.size(); ++i) {
    const std::vector<float>& a = anchors[i];
    const std::vector<float>& t = transforms[i];
    const std::vector<float>& conf = confs[i];
    // Starts at 1 to pass over the background class. One anchor can yield several detections with
    // the same box, one per class; a row with fewer than two confidences yields none.
    for (size_t j = 1; j < conf.size(); ++j) {
      // Compared before scaling: with a threshold of 0.5, a confidence of 0.6 passes and is stored
      // as a score of 60.
      if (conf[j] < threshold) continue;
      Detection d;
      d.box = decode_box(a.data(), t.data());
      d.score = conf[j] * 100.0f;
      d.class_index = static_cast<int32_t>(j);
      detections.push_back(d);
    }
  }
  return detections;
}

void clip_box(Box& box, float min0, float min1, float max0, float max1) {
  const float low[4] = {min0, min1, min0, min1};
  const float high[4] = {max0, max1, max0, max1};
  // The order matters for NaN: std::fmin returns its other operand, so the upper bound wins. With
  // the lower bound applied first, NaN would become that one instead.
  for (int i = 0; i < 4; ++i) box[i] = std::fmax(std::fmin(box[i], high[i]), low[i]);
}

float box_area(const Box& box) { return (box[2] - box[0]) * (box[3] - box[1]); }

float box_iou(const Box& a, const Box& b) {
  // Without the clamp at 0, boxes apart on both axes would have two negative extents, whose
  // product would look like a real overlap.
  const float w = std::max(std::min(a[2], b[2]) - std::max(a[0], b[0]), 0.0f);
  const float h = std::max(std::min(a[3], b[3]) - std::max(a[1], b[1]), 0.0f);
  const float intersection = w * h;
  // The shared part is in both areas and is taken off once. Boxes [0, 0, 0.5, 0.5] and [0.25, 0,
  // 0.75, 0.5] share 0.125, so the union is 0.375 and the ratio a third.
  const float union_area = (box_area(a) + box_area(b)) - intersection;
  return intersection / union_area;
}

float intersection_over_union(const Detection& a, const Detection& b) {
  return box_iou(a.box, b.box);
}

Box decode_box(const float* a, const float* t) {
  float centre[2], size[2];
  for (int k = 0; k < 2; ++k) {
    const float extent = a[k + 2] - a[k];
    const float middle = (a[k + 2] + a[k]) * 0.5f;
    const float offset = extent * t[k];
    centre[k] = std::fma(kCentreVariance, offset, middle);
    const float scaled = t[k + 2] * kSizeVariance;
    size[k] = extent * std::exp(scaled);
  }
  Box box = {std::fma(-0.5f, size[0], centre[0]), std::fma(-0.5f, size[1], centre[1]),
             std::fma(0.5f, size[0], centre[0]), std::fma(0.5f, size[1], centre[1])};
  clip_box(box, 0.0f, 0.0f, 1.0f, 1.0f);
  return box;
}

std::vector<Detection> non_max_suppression(std::vector<Detection> detections, float threshold) {
  // Sorting puts the best remaining detection of a class at the front, which the loop below relies
  // on. Detections equal in class and score may come out in either order.
  std::sort(detections.begin(), detections.end(), [](const Detection& a, const Detection& b) {
    if (a.class_index != b.class_index) return a.class_index < b.class_index;
    return a.score > b.score;
  });
  std::vector<Detection> kept;
  while (!detections.empty()) {
    const Detection first = detections.front();
    kept.push_back(first);
    // The first always leaves, so every round shortens the list whatever
    // the threshold.
    std::vector<Detection> rest;
    for (size_t i = 1; i < detections.size(); ++i) {
      const Detection& d = detections[i];
      // Written as a test for keeping, so an overlap equal to the threshold, or NaN, removes the
      // detection. At a threshold of 0.5, an overlap of 0.6 with the kept box drops it, unless the
      // classes differ.
      if (d.class_index != first.class_index || intersection_over_union(d, first) < threshold)
        rest.push_back(d);
    }
    detections = std::move(rest);
  }
  return kept;
}

std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << '[' << box[0] << ", " << box[1] << ", " << box[2] << ", " << box[3] << ']';
}

std::vector<std::vector<float>> load_anchors(base::AssetCache* cache, const std::string& path) {
  return parse_anchors(cache->find(base::AssetPath(path))->string());
}

std::vector<std::vector<float>> parse_anchors(const std::string& text) {
  const json::Value document = json::parse(text);
  std::vector<std::vector<float>> anchors;
  const size_t count = document.size();
  for (size_t i = 0; i < count; ++i) {
    const json::Value row = document[i];
    // Values after the fourth are ignored. The indices are spelled as size_t because a plain 0 is
    // also a null pointer constant and could match a lookup by name.
    anchors.push_back({row[size_t{0}].get<float>(), row[size_t{1}].get<float>(),
                       row[size_t{2}].get<float>(), row[size_t{3}].get<float>()});
  }
  return anchors;
}

std::vector<std::string> load_json_string_array(base::AssetCache* cache, const std::string& path,
                                                const std::string& name) {
  return parse_json_string_array(cache->find(base::AssetPath(path))->string(), path, name);
}

std::vector<std::string> parse_json_string_array(const std::string& text, const std::string& path,
                                                 const std::string& name) {
  const json::Value document = json::parse(text);
  const json::Value member = document[name];
  const size_t count = member.size();
  if (count == 0)
    throw std::invalid_argument("json file " + path + " does not contain an array named " + name);
  std::vector<std::string> strings;
  strings.reserve(count);
  for (size_t i = 0; i < count; ++i) strings.push_back(member[i].get<std::string>());
  return strings;
}

}  // namespace veltrix
