// Workload 103: laying out and drawing saved web pages. Every iteration
// parses each page's HTML into a litehtml document, lays it out 1280 pixels
// wide and draws it into an RGBA canvas of the laid-out size, pages in
// parallel. Page text stays compressed in the browser asset store, so every
// iteration decompresses what it reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "veltrix/html5/browser_asset_manager.h"
#include "veltrix/html5/browser_container.h"
#include "veltrix/html5/page_canvas.h"
#include "veltrix/workload/tbb_workload.h"

namespace veltrix {

class HTML5BrowserWorkload : public TBBWorkload {
 public:
  static constexpr size_t singlecore_filecount = 8;
  static constexpr int kLayoutWidth = 1280;
  static constexpr char kMasterStylesheet[] = "/workload/cpu/html5/master.css";

  // One page index's litehtml context (holding the master stylesheet) and
  // its container.
  struct BrowserPage {
    BrowserPage(base::AssetCache* cache, html5::BrowserAssetManager* assets)
        : container(cache, assets) {}
    litehtml::context context;
    html5::BrowserContainer container;
  };

  // The eight pages, 8 indices in the single-core section and 32 (each page
  // four times) in the multi-core and endurance sections. Preloads the fonts
  // and every file below "/workload/cpu/html5/" and registers the latter
  // with the asset store, compressing the text.
  HTML5BrowserWorkload(int section, const WorkloadOptions* options);
  ~HTML5BrowserWorkload() override;

  int id() const override { return 103; }
  int unit() const override { return 25; }  // pages

  // Drops the documents and the store's decompressed text.
  void reset() override;
  // Renders every page index in parallel.
  void worker() override;
  uint64_t work() const override { return documents_.size(); }
  // "browser-<i>.png" per page index in the current directory; write
  // failures are ignored.
  void write_outputs() override;

  const std::vector<std::string>& page_paths() const { return page_paths_; }
  const html5::PageCanvas& canvas(size_t index) const { return *canvases_[index]; }
  const litehtml::document::ptr& document(size_t index) const { return documents_[index]; }

 private:
  void render_page(int index);

  html5::BrowserAssetManager assets_;
  std::vector<std::string> page_paths_;
  std::vector<std::unique_ptr<BrowserPage>> pages_;
  std::vector<litehtml::document::ptr> documents_;
  std::vector<std::unique_ptr<html5::PageCanvas>> canvases_;
};

}  // namespace veltrix
