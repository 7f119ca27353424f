// The object-detection workload's post-processing of one photograph: the
// fixed dequantisation of the detector's int8 outputs, decoding of every
// (anchor, class) pair that reaches the score threshold, and per-class
// greedy suppression. Box arithmetic is the detection core's
// (object_detection_prediction.h); scores here run from 0 to 1.
#pragma once

#include <cstdint>
#include <vector>

namespace veltrix {

// One detected object.
struct DetectedObject {
  float score = 0.0f;       // class score in [0, 1]
  int32_t class_id = 0;     // 1..80; 0 (the background) never occurs
  std::vector<float> box;   // x1, y1, x2, y2, normalised and clamped to [0, 1]
};

// Anchors of the detector's output rows.
constexpr int kSsdAnchorCount = 1917;
// Values per anchor of the two outputs.
constexpr int kSsdBoxValues = 4;
constexpr int kSsdClassCount = 81;

// Dequantises one batch item: kSsdAnchorCount rows of 4 box encodings
// (q / 3.32 + 4.38) and of 81 scores ((q + 128) / 255), single precision.
// The model's own quantisation parameters are not read: the model file is
// made to match these constants.
void dequantize_ssd_outputs(const int8_t* boxes, const int8_t* classes,
                            std::vector<std::vector<float>>* encodings,
                            std::vector<std::vector<float>>* scores);

// For every anchor i < encodings.size() and class j >= 1 of scores[i] whose
// score is not below `threshold`, the decoded box of anchors[i] with class j,
// anchor-major with classes ascending. Callers pass at least as many anchors
// (of 4 values) as encodings, and one score row per encoding.
std::vector<DetectedObject> decode_detections(const std::vector<std::vector<float>>& anchors,
                                              const std::vector<std::vector<float>>& encodings,
                                              const std::vector<std::vector<float>>& scores,
                                              float threshold);

// Sorts `objects` by class ascending then score descending (std::sort: ties
// keep no fixed order) and keeps, round by round, the first object while
// removing every object of its class whose IoU with it is not below
// `iou_threshold` (NaN counts as not below). Returns the survivors in that
// order; an empty list gives an empty result.
std::vector<DetectedObject> suppress_detections(std::vector<DetectedObject>& objects,
                                                float iou_threshold);

}  // namespace veltrix
