// Workload 104: rasterising PDF pages. Every iteration opens six documents
// from memory and renders their 14 pages at 200 dpi into 32-bit bitmaps; the
// work is the number of pixels rendered. One thread in every section.
#pragma once

#include <cstdint>
#include <vector>

#include "base/asset.h"
#include "base/image/image.h"
#include "veltrix/workload/cpu_workload.h"

namespace veltrix {

class PDFViewerWorkload : public CPUWorkload {
 public:
  static constexpr double kDotsPerInch = 200.0;
  static constexpr double kUnitsPerInch = 72.0;
  // Pages wider or taller than this are refused: their bitmaps would not be
  // addressable with 32-bit strides.
  static constexpr int kMaximumPageSide = 20000;

  // Fetches the six documents; their bytes stay in the workload's cache.
  PDFViewerWorkload(int section, const WorkloadOptions* options);

  int id() const override { return 104; }
  int unit() const override { return 9; }  // pixels

  void initialize() override;  // starts the PDF library
  void finalize() override;    // stops it
  void reset() override { pixels_ = 0; }
  // Renders every page of every document, in table order. A document whose
  // page count differs from the table fails the check
  // "pdf_pages_[i] == FPDF_GetPageCount(pdf)"; a page that does not load
  // "page != nullptr".
  void worker() override;
  uint64_t work() const override { return static_cast<uint64_t>(pixels_); }
  // With the options' write-outputs flag, writes page p as "pdf-<p>.png"
  // (red and blue in their places); always true.
  bool validate() override;

  // A page's size in pixels at 200 dpi, truncated.
  static int pixels_for(double units) {
    return static_cast<int>(units / kUnitsPerInch * kDotsPerInch);
  }

  const std::vector<base::Image<unsigned char>>& images() const { return images_; }

 private:
  std::vector<base::Asset*> assets_;
  std::vector<int32_t> pdf_pages_;
  std::vector<base::Image<unsigned char>> images_;
  int32_t pages_ = 0;
  int32_t pixels_ = 0;
};

}  // namespace veltrix
