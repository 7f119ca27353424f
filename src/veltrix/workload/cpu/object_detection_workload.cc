/*
 * Detects objects in a batch of photographs with one inference, then post-processes the items in
 * parallel. The constructor loads everything and fixes the batch size, so that the network, the
 * input pictures and the output slots agree on it. The worker feeds the pictures to the network
 * and takes each item's box and class values through dequantising, decoding and suppression to a
 * drawn picture. Items share the output tensors, anchors and labels, but each has its own output
 * slot. Saving the pictures is left to the call that reports the batch size, which therefore
 * belongs after the worker.
 */
#include "veltrix/workload/cpu/object_detection_workload.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <fmt/format.h>

#include <cstdint>

#include "base/asset.h"
#include "base/asset_path.h"
#include "base/image/image_format.h"
#include "base/image/png_codec.h"
#include "base/scoped_fpcr.h"
#include "veltrix/check_exception.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/import.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/workload/cpu/detection_overlay.h"
#include "veltrix/workload/cpu/detection_reference.h"
#include "veltrix/workload/cpu/ssd_postprocessing.h"
#include "veltrix/workload/object_detection_prediction.h"

namespace veltrix {
namespace {

constexpr size_t singlecore_filecount = 16;
constexpr int kAlignment = 256;
constexpr int kPhotoSize = 300;
constexpr float kScoreThreshold = 0.96f;
constexpr float kIoUThreshold = 0.2f;
constexpr char kDirectory[] = "/workload/cpu/object-detection/";
constexpr char kModelPath[] = "workload/cpu/object-detection/mobilenetv1-ssd-i8.tflite";
constexpr char kAnchorsPath[] = "/workload/cpu/object-detection/anchors.json";
constexpr char kLabelsPath[] = "/workload/cpu/object-detection/labels.json";

}  // namespace

// The list is a local static, built on the first call, so the returned reference stays valid
// afterwards. The order counts, because batch items pick their photograph by position.
const std::vector<std::string>& ObjectDetectionWorkload::photograph_names() {
  // Shared with the generator, tools/datagen/object_detection.
  static const std::vector<std::string> names = {
      "harbour",  "meadow",  "market",  "orchard", "kitchen", "station", "garden", "street",
      "workshop", "library", "bakery",  "quarry",  "beach",   "stadium", "canal",  "overcast"};
  return names;
}

ObjectDetectionWorkload::ObjectDetectionWorkload(int section, const WorkloadOptions* options)
    : TBBWorkload(section, options) {
  asset_cache_.preload("/workload/cpu/object-detection/.*");
  const std::vector<std::string>& filenames = photograph_names();
  // The loop below indexes the names modulo 16, so a shorter list would be read past its end: with
  // 15 names, item 15 would have no entry.
  VELTRIX_CHECK(singlecore_filecount == filenames.size());

  // Clearing the lowest bit turns sections 2 and 3 both into 2, which gives 64 items, while
  // section 1 becomes 0 and gets 16. With 64 items each photograph appears four times, and item 17
  // is photograph 1, "meadow".
  const int batch = (section & ~1) == 2 ? 64 : 16;
  for (int i = 0; i < batch; ++i) image_names_.push_back(filenames[i % singlecore_filecount]);
  images_.reserve(batch);
  // This vector is resized, not just reserved, because its elements are assigned by index, later
  // from several threads. It must keep its size while the worker runs.
  output_images_.resize(batch);
  for (int i = 0; i < batch; ++i) {
    const std::string path = kDirectory + image_names_[i] + ".png";
    const base::Image<unsigned char> image =
        asset_cache_.find_image(base::AssetPath(path), base::kImageFormatNative, kAlignment);
    VELTRIX_CHECK(image.width() == 300);
    VELTRIX_CHECK(image.height() == 300);
    VELTRIX_CHECK(image.channels() == 3);
    images_.push_back(image);
    output_images_[i] = base::Image<unsigned char>(image.width(), image.height(), image.format(),
                                                   kAlignment);
  }

  const std::shared_ptr<base::Asset> model = asset_cache_.find(base::AssetPath(kModelPath));
  network_ = ml::parse_tflite(model->data, model->length);
  // The batch size is set before the backend and interpreter are created and prepared, so
  // preparation sees the final size. It has to equal the number of pictures the worker imports.
  network_->graph(0)->set_batch_size(batch);
  auto backend = std::make_shared<ml::cpu::CPUBackend>(network_);
  interpreter_ = std::make_shared<ml::Interpreter>(network_, backend);
  interpreter_->prepare();

  anchors_ = load_anchors(&asset_cache_, kAnchorsPath);
  labels_ = load_json_string_array(&asset_cache_, kLabelsPath, "labels");
  // Post-processing reads 1917 anchors and draws labels by class number
  // without bounds checks: short files would read past them.
  static_assert(kSsdAnchorCount == 1917 && kSsdClassCount == 81);
  VELTRIX_CHECK(anchors_.size() >= 1917);
  VELTRIX_CHECK(labels_.size() >= 81);
}

ObjectDetectionWorkload::~ObjectDetectionWorkload() = default;

void ObjectDetectionWorkload::worker() {
  ml::Tensor* input = network_->input(0, 0);
  const int batch = static_cast<int>(images_.size());
  // Picture i goes into batch position i, which is what lets the loop below pair output item m
  // with images_[m] and image_names_[m]. The whole batch must be imported before the single run.
  for (int i = 0; i < batch; ++i) ml::import_image(images_[i], input, i);
  interpreter_->run(nullptr);

  const std::vector<ml::Tensor*> outputs = network_->outputs(0);
  // The model's output order is relied on here: boxes first, class scores second. With fewer than
  // two outputs, at() throws std::out_of_range.
  const ml::Tensor* boxes_outputs = outputs.at(0);
  const ml::Tensor* classes_outputs = outputs.at(1);
  // Outputs of a lower rank would be indexed past their shapes.
  ML_CHECK(boxes_outputs->shape().size() == 3 && classes_outputs->shape().size() == 3);
  // Both shapes are read as item, anchor, value: four box values and 81 class scores for each
  // anchor.
  ML_CHECK(boxes_outputs->shape()[2] == 4);
  ML_CHECK(classes_outputs->shape()[2] == 81);
  // The shape check covers the values per anchor; the rows are read by the
  // fixed anchor count, so the tensors must hold that many.
  ML_CHECK(boxes_outputs->shape()[1] >= kSsdAnchorCount);
  ML_CHECK(classes_outputs->shape()[1] >= kSsdAnchorCount);

  const bool write_outputs = options_->save_validation;
  base::ScopedFpcr restore;
  // The context captures this thread's floating-point settings, so every
  // thread of the loop runs with the flush-to-zero mode the harness set.
  tbb::task_group_context context(tbb::task_group_context::bound,
                                  tbb::task_group_context::default_traits |
                                      tbb::task_group_context::fp_settings);
  // The body captures locals by reference, which works because parallel_for returns only once the
  // whole range is finished.
  tbb::parallel_for(
      tbb::blocked_range<int>(0, batch, 1),
      [&](const tbb::blocked_range<int>& range) {
        for (int m = range.begin(); m != range.end(); ++m) {
          // Each item starts at its own batch offset, so the parallel iterations read separate
          // parts of the same two tensors.
          const int8_t* boxes = boxes_outputs->data<int8_t>() + boxes_outputs->batch_offset(m);
          const int8_t* classes =
              classes_outputs->data<int8_t>() + classes_outputs->batch_offset(m);
          // These buffers are declared inside the loop, so no two items share them and no locking
          // is needed.
          std::vector<std::vector<float>> encodings, scores;
          dequantize_ssd_outputs(boxes, classes, &encodings, &scores);
          std::vector<DetectedObject> candidates =
              decode_detections(anchors_, encodings, scores, kScoreThreshold);
          // Suppression works on the candidates that decoding kept at the 0.96 score threshold. As
          // a measure of the 0.2 overlap limit, two 100 x 100 boxes shifted by 50 along one side
          // share 5000 of 15000 pixels, an intersection over union of 0.33, which is above it.
          const std::vector<DetectedObject> objects =
              suppress_detections(candidates, kIoUThreshold);
          if (write_outputs) write_detection_reference(objects, image_names_[m]);
          base::Image<unsigned char> copy = images_[m];
          output_images_[m] = draw_detections(copy, labels_, objects);
        }
      },
      tbb::auto_partitioner(), context);
}

uint64_t ObjectDetectionWorkload::work() const {
  // With the flag set, asking for the count also writes the files, so each further call writes
  // them again, and a call before worker() would save the pictures the constructor allocated.
  // Files are numbered by batch item, not by photograph: number 17 shows "meadow" again.
  if (options_->save_validation) {
    for (size_t i = 0; i < output_images_.size(); ++i)
      base::write_png(output_images_[i], fmt::format("object-detection-result-{}.png", i));
  }
  return images_.size();
}

}  // namespace veltrix
