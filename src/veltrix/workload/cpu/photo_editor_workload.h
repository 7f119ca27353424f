// Workload 404: each iteration runs the edit programs of
// "/workload/cpu/camera/camera.json" over twelve decoded pictures, once per
// copy, every program into an output picture of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/asset.h"
#include "base/image/image.h"
#include "veltrix/workload/cpu/edit_program.h"
#include "veltrix/workload/tbb_workload.h"

namespace veltrix {

class PhotoEditorWorkload : public TBBWorkload {
 public:
  // Finds the program file (a missing one throws the asset lookup's error).
  // In the multi-core and endurance sections the desktop dataset runs the
  // program list four times per iteration and the mobile one once; another
  // dataset fails the check "false". The single-core section runs it once.
  PhotoEditorWorkload(int section, const WorkloadOptions* options);

  int id() const override { return 404; }
  // Images (20).
  int unit() const override { return 20; }

  // Decodes the twelve pictures as RGBA (row alignment 256) into the table.
  void initialize() override;
  // Parses the program file once per copy and runs copies x programs
  // programs in parallel; output c x P + p holds program p of copy c.
  void worker() override;
  // The number of output pictures: copies x programs once an iteration ran.
  uint64_t work() const override { return edited_images_.size(); }
  // "photo-editor-<i>.jpeg" (quality 70) for every output i in the current
  // directory; files that cannot be written and empty outputs are skipped.
  void write_outputs() override;

  int copies() const { return copies_; }
  const ImageTable& image_table() const { return image_table_; }
  const std::vector<base::Image<unsigned char>>& edited_images() const { return edited_images_; }

 private:
  std::map<std::string, std::shared_ptr<base::Asset>> program_assets_;
  ImageTable image_table_;
  std::vector<base::Image<unsigned char>> edited_images_;
  int copies_ = 1;
};

}  // namespace veltrix
