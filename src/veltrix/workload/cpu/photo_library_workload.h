// Workload 105: a photo-management import. Every iteration imports N
// photographs into an in-memory SQLite database in parallel (content hash,
// duplicate check, decoding, thumbnail, row insert, id and uuid look-ups),
// runs one batched int8 detection over all of them and stores the detected
// object classes as tags, again in parallel.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/image/image.h"
#include "veltrix/workload/tbb_workload.h"

struct sqlite3;

namespace base {
class Asset;
}  // namespace base

namespace ml {
class Interpreter;
class Network;
}  // namespace ml

namespace veltrix {

class PhotoLibraryWorkload : public TBBWorkload {
 public:
  // The twelve photographs under "/workload/cpu/photo-library/", in
  // ascending byte order.
  static const std::vector<std::string>& photograph_names();

  // Thumbnail size for a w x h photograph: the short side becomes 300, the
  // long one trunc(300 / short x long) in single precision; a side below 1
  // gives 0 x 0.
  static void thumbnail_size(int width, int height, int* thumbnail_width, int* thumbnail_height);

  // Loads the photographs and scripts, the detector (batch N + 2), anchors
  // and labels. N is 12 in the single-core section, 12 x 2^dataset in the
  // others; a dataset other than 1 or 2 fails "false". Missing assets and
  // bad models fail in their readers.
  PhotoLibraryWorkload(int section, const WorkloadOptions* options);
  // Closes the database.
  ~PhotoLibraryWorkload() override;

  int id() const override { return 105; }
  // Images (20).
  int unit() const override { return 20; }

  // Opens the in-memory database (serialized mode), with ATTACH refused.
  void initialize() override;
  // Re-creates the tables with "photos.sql" and "tags.sql".
  void reset() override;
  // Import, one inference, tagging. Outputs without 4 box values or 81
  // classes per anchor fail "boxes_outputs->shape()[2] == 4" or
  // "classes_outputs->shape()[2] == 81" (ml::CheckException).
  void worker() override;
  uint64_t work() const override { return entry_names_.size(); }

  // Runs every statement of the script once. A statement that fails, or
  // that returns rows, logs the call and the database's message at ERROR
  // and throws std::runtime_error with that message.
  static void execute_sql(sqlite3* db, const char* sql, int length);

  // At most this many detections of one photograph become tags (the
  // highest scores, kept in suppression order).
  static constexpr size_t kMaxTagsPerPhoto = 100;

  // One photograph's tags from its int8 outputs (1917 rows of 4 box values
  // and of 81 class values): boxes v / 3.32 + 4.38 and confidences
  // (v + 128) / 255 decoded over `anchors` at 0.96, suppressed at IoU 0.2,
  // capped at kMaxTagsPerPhoto; each (class number, score truncated to an
  // integer 96..100, with its box) in suppression order.
  struct Tag {
    int tag = 0;
    int score = 0;
    std::array<float, 4> box{};  // normalised corners, as the detection core gives them
  };
  static std::vector<Tag> detect_tags(const std::vector<std::vector<float>>& anchors,
                                      const int8_t* boxes, const int8_t* classes);

  const std::vector<std::string>& entry_names() const { return entry_names_; }
  int batch_size() const { return batch_size_; }
  sqlite3* database() const { return db_; }
  const std::vector<base::Image<unsigned char>>& thumbnails() const { return thumbnails_; }
  const std::vector<base::Image<unsigned char>>& network_inputs() const { return network_inputs_; }
  const std::vector<int32_t>& photo_ids() const { return photo_ids_; }
  const std::vector<std::string>& photo_uuids() const { return photo_uuids_; }
  const std::vector<std::string>& labels() const { return labels_; }
  const std::vector<std::vector<float>>& anchors() const { return anchors_; }
  const ml::Network& network() const { return *network_; }

 private:
  void import_photo(int index);
  void tag_photo(int begin, int end);

  std::map<std::string, std::shared_ptr<base::Asset>> asset_table_;
  std::vector<std::string> entry_names_;
  sqlite3* db_ = nullptr;
  std::shared_ptr<ml::Network> network_;
  std::shared_ptr<ml::Interpreter> interpreter_;
  int batch_size_ = 0;
  std::vector<std::vector<float>> anchors_;
  std::vector<std::string> labels_;
  std::vector<base::Image<unsigned char>> thumbnails_;
  std::vector<int32_t> photo_ids_;
  std::vector<std::string> photo_uuids_;
  std::vector<base::Image<unsigned char>> network_inputs_;
};

}  // namespace veltrix
