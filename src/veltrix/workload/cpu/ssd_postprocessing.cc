/*
 * Turns a detector's raw int8 outputs into a final list of objects in three steps that share no
 * state. Rows of encodings and scores are dequantised first, then matched by anchor index with the
 * anchor table to give candidate objects, and these are finally thinned class by class. The
 * candidate list is consumed by the last step, so a caller that still needs it has to copy it
 * beforehand.
 */
#include "veltrix/workload/cpu/ssd_postprocessing.h"

#include <algorithm>
#include <cmath>

#include "veltrix/workload/object_detection_prediction.h"

namespace veltrix {
namespace {

Box box_of(const DetectedObject& object) {
  return {object.box[0], object.box[1], object.box[2], object.box[3]};
}

}  // namespace

void dequantize_ssd_outputs(const int8_t* boxes, const int8_t* classes,
                            std::vector<std::vector<float>>* encodings,
                            std::vector<std::vector<float>>* scores) {
  encodings->assign(kSsdAnchorCount, std::vector<float>(kSsdBoxValues));
  scores->assign(kSsdAnchorCount, std::vector<float>(kSsdClassCount));
  for (int i = 0; i < kSsdAnchorCount; ++i) {
    const int8_t* b = boxes + static_cast<size_t>(i) * kSsdBoxValues;
    for (int k = 0; k < kSsdBoxValues; ++k) {
      // A quantised value of 83 gives 83 / 3.32 + 4.38 = 29.38, and 0 gives 4.38.
      const float divided = static_cast<float>(b[k]) / 3.32f;
      (*encodings)[i][k] = divided + 4.38f;
    }
    const int8_t* c = classes + static_cast<size_t>(i) * kSsdClassCount;
    // Adding 128 first maps the int8 range exactly onto 0 to 1: -128 gives 0, -1 gives 127 / 255,
    // about 0.498, and 127 gives 1.
    for (int j = 0; j < kSsdClassCount; ++j)
      (*scores)[i][j] = (static_cast<float>(c[j]) + 128.0f) / 255.0f;
  }
}

std::vector<DetectedObject> decode_detections(const std::vector<std::vector<float>>& anchors,
                                              const std::vector<std::vector<float>>& encodings,
                                              const std::vector<std::vector<float>>& scores,
                                              float threshold) {
  std::vector<DetectedObject> objects;
  for (size_t i = 0; i < encodings.size(); ++i) {
    const std::vector<float>& row = scores[i];
    for (size_t j = 1; j < row.size(); ++j) {
      // A score equal to the threshold passes. The box is decoded after this test, so low scores
      // cost no box arithmetic, and an anchor passing for two classes yields two objects with the
      // same box.
      if (row[j] < threshold) continue;
      const Box box = decode_box(anchors[i].data(), encodings[i].data());
      objects.push_back({row[j], static_cast<int32_t>(j), {box[0], box[1], box[2], box[3]}});
    }
  }
  return objects;
}

std::vector<DetectedObject> suppress_detections(std::vector<DetectedObject>& objects,
                                                float iou_threshold) {
  // The rounds below rely on this order: the front of the list must be the best remaining object
  // of its class.
  std::sort(objects.begin(), objects.end(), [](const DetectedObject& a, const DetectedObject& b) {
    if (a.class_id != b.class_id) return a.class_id < b.class_id;
    return a.score > b.score;
  });
  std::vector<DetectedObject> kept;
  std::vector<DetectedObject> current = std::move(objects);
  // The caller's vector is left empty on return.
  objects.clear();
  while (!current.empty()) {
    const DetectedObject first = current.front();
    kept.push_back(first);
    const Box first_box = box_of(first);
    std::vector<DetectedObject> rest;
    // The first object always leaves: its IoU with itself is 1, or NaN for
    // an empty box, and neither is below any threshold up to 1. Skipping
    // index 0 also ends the loop for a threshold above 1.
    for (size_t i = 1; i < current.size(); ++i) {
      const DetectedObject& p = current[i];
      // With a threshold of 0.5, a box whose IoU with the first is 0.6 is dropped and can no
      // longer suppress a third box that overlaps only it.
      if (p.class_id == first.class_id && !(box_iou(first_box, box_of(p)) < iou_threshold))
        continue;
      // Appending in order keeps the remainder sorted for the next round.
      rest.push_back(p);
    }
    current = std::move(rest);
  }
  return kept;
}

}  // namespace veltrix
