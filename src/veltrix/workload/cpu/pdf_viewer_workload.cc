/*
 * Renders a fixed table of PDF documents page by page into bitmaps kept between runs, and counts
 * the pixels. The constructor looks up each document and makes one image slot per page. The PDF
 * library must be started before the worker runs. The worker walks documents and pages in table
 * order, and a running page index ties each page to its slot. Validation later reads the same
 * slots, whose bytes are still in the renderer's channel order.
 */
#include "veltrix/workload/cpu/pdf_viewer_workload.h"

#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/asset_path.h"
#include "base/image/png_codec.h"
#include "kits/pdf/fpdf_view.h"
#include "veltrix/check_exception.h"

namespace veltrix {
namespace {

constexpr int kRowAlignment = 256;

// The vector is allocated once and never freed, so no destructor runs at exit. Each count must
// match its file, because the worker checks it; the sum 1 + 1 + 1 + 1 + 3 + 7 gives 14 image
// slots.
const std::vector<std::pair<const char*, int32_t>>& pdf_table() {
  static const auto* table = new std::vector<std::pair<const char*, int32_t>>{
      {"/workload/cpu/pdf/CRLAmap1.pdf", 1},          {"/workload/cpu/pdf/GOGAareamap.pdf", 1},
      {"/workload/cpu/pdf/LEWImap1.pdf", 1},          {"/workload/cpu/pdf/MORAmap1.pdf", 1},
      {"/workload/cpu/pdf/banff-abstract.pdf", 3},    {"/workload/cpu/pdf/quillora-workloads.pdf", 7},
  };
  return *table;
}

}  // namespace

PDFViewerWorkload::PDFViewerWorkload(int section, const WorkloadOptions* options)
    : CPUWorkload(section, options) {
  for (const auto& [path, pages] : pdf_table()) {
    assets_.push_back(asset_cache_.find(base::AssetPath(path)).get());
    pdf_pages_.push_back(pages);
  }
  pages_ = std::accumulate(pdf_pages_.begin(), pdf_pages_.end(), 0);
  images_.resize(static_cast<size_t>(pages_));
}

void PDFViewerWorkload::initialize() { FPDF_InitLibrary(); }

void PDFViewerWorkload::finalize() { FPDF_DestroyLibrary(); }

void PDFViewerWorkload::worker() {
  int32_t current_page = 0;
  // Summed in 64 bits so that the range check after the loop sees the true total. Six pages of
  // 20000 x 20000 would already make 2,400,000,000 pixels, more than an int32_t holds.
  int64_t pixels = pixels_;
  for (size_t i = 0; i < assets_.size(); ++i) {
    // PDFium reads from this buffer without copying it, so the asset's bytes must stay in place
    // until the document is closed.
    FPDF_DOCUMENT pdf = FPDF_LoadMemDocument(assets_[i]->data,
                                             static_cast<int>(assets_[i]->length), nullptr);
    VELTRIX_CHECK(pdf_pages_[i] == FPDF_GetPageCount(pdf));
    for (int32_t j = 0; j < pdf_pages_[i]; ++j) {
      FPDF_PAGE page = FPDF_LoadPage(pdf, j);
      VELTRIX_CHECK(page != nullptr);
      // A page of 612 x 792 units becomes 1700 x 2200 pixels: 612 / 72 * 200 and 792 / 72 * 200.
      const int width = pixels_for(FPDF_GetPageWidth(page));
      const int height = pixels_for(FPDF_GetPageHeight(page));
      VELTRIX_CHECK(width > 0 && height > 0 && width <= kMaximumPageSide &&
                    height <= kMaximumPageSide);

      base::Image<unsigned char>& image = images_[static_cast<size_t>(current_page)];
      // A slot is reallocated only when its shape differs, so later iterations with the same pages
      // reuse their buffers.
      if (image.width() != width || image.height() != height || image.channels() != 4 ||
          image.alignment() != kRowAlignment) {
        image = base::Image<unsigned char>(width, height, base::kImageFormatRGBA, kRowAlignment);
        // A fresh buffer starts defined; later renders paint over it.
        std::memset(image.data(), 0, image.bytes());
      }
      // The bitmap wraps the image's own memory, so the pixels remain in the slot after the bitmap
      // is destroyed.
      FPDF_BITMAP bitmap =
          FPDFBitmap_CreateEx(width, height, FPDFBitmap_BGRA, image.data(), image.stride());
      FPDF_RenderPageBitmap(bitmap, page, 0, 0, width, height, 0, 0);
      FPDFBitmap_Destroy(bitmap);
      FPDF_ClosePage(page);

      pixels += int64_t{width} * height;
      current_page += 1;
    }
    FPDF_CloseDocument(pdf);
  }
  VELTRIX_CHECK(current_page == pages_);
  VELTRIX_CHECK(pixels <= std::numeric_limits<int32_t>::max());
  pixels_ = static_cast<int32_t>(pixels);
}

bool PDFViewerWorkload::validate() {
  if (options_->save_validation) {
    for (size_t p = 0; p < images_.size(); ++p) {
      // The renderer's bytes are B, G, R, A; the PNG wants R, G, B, A.
      base::Image<unsigned char> rgba(images_[p]);
      for (int y = 0; y < rgba.height(); ++y) {
        // Rows are stepped by stride, not by 4 * width, because alignment can leave padding at the
        // end of a row.
        unsigned char* row = rgba.data() + static_cast<size_t>(y) * rgba.stride();
        for (int x = 0; x < rgba.width(); ++x) std::swap(row[4 * x], row[4 * x + 2]);
      }
      base::write_png(rgba, fmt::format("pdf-{}.png", p));
    }
  }
  return true;
}

}  // namespace veltrix
