// Workload 301: a quantised single-shot detector over a batch of 300 x 300
// photographs in one inference, then per photograph (in parallel) the
// detected objects, drawn over a copy of it, and with the write-outputs flag
// its detection reference file and the annotated pictures as PNG files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/image/image.h"
#include "veltrix/workload/tbb_workload.h"

namespace ml {
class Interpreter;
class Network;
}  // namespace ml

namespace veltrix {

class ObjectDetectionWorkload : public TBBWorkload {
 public:
  // The 16 photographs' base names under "/workload/cpu/object-detection/".
  static const std::vector<std::string>& photograph_names();

  // Loads everything: the batch (16 in section 1, 64 in sections 2 and 3,
  // item i being photograph i mod 16), the model re-batched and prepared,
  // the anchors and labels. A photograph that is not 300 x 300 with 3
  // channels fails "image.width() == 300", "image.height() == 300" or
  // "image.channels() == 3"; fewer than 1917 anchors or 81 labels fail
  // "anchors_.size() >= 1917" or "labels_.size() >= 81" (veltrix
  // CheckException). Missing assets and bad models fail in their readers.
  ObjectDetectionWorkload(int section, const WorkloadOptions* options);
  ~ObjectDetectionWorkload() override;

  int id() const override { return 301; }
  // Images (20).
  int unit() const override { return 20; }

  // One inference over the batch, then per photograph: detections (score
  // 0.96, IoU 0.2), the reference file with the write-outputs flag, and the
  // annotated RGBA picture. A model whose outputs do not hold 4 and 81
  // values per anchor fails "boxes_outputs->shape()[2] == 4" or
  // "classes_outputs->shape()[2] == 81" (ml::CheckException).
  void worker() override;
  // With the write-outputs flag, writes "object-detection-result-{i}.png"
  // for every batch item (failures ignored); returns the batch size.
  uint64_t work() const override;

  const std::vector<std::string>& image_names() const { return image_names_; }
  const std::vector<base::Image<unsigned char>>& images() const { return images_; }
  const std::vector<base::Image<unsigned char>>& output_images() const { return output_images_; }
  const std::vector<std::string>& labels() const { return labels_; }
  const std::vector<std::vector<float>>& anchors() const { return anchors_; }

 private:
  std::vector<base::Image<unsigned char>> images_;
  std::vector<base::Image<unsigned char>> output_images_;
  std::vector<std::string> image_names_;
  std::vector<std::vector<float>> anchors_;
  std::vector<std::string> labels_;
  std::shared_ptr<ml::Network> network_;
  std::shared_ptr<ml::Interpreter> interpreter_;
};

}  // namespace veltrix
