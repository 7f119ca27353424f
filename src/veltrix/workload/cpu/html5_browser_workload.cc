/*
 * Renders saved web pages by index, with the reusable parts built once up front. The constructor
 * loads the assets and gives each index its own path, context, container and canvas; worker() then
 * creates, lays out and paints the document of each index. Parallel tasks write to the slots of
 * their own index, while the asset store and cache are shared by all containers. reset() empties
 * the document slots between iterations, and the canvases keep their image for write_outputs().
 */
#include "veltrix/workload/cpu/html5_browser_workload.h"

#include <tbb/parallel_for.h>

#include <regex>

#include <fmt/format.h>

#include "base/asset_manager.h"
#include "base/image/png_codec.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload_ids.h"

namespace veltrix {

HTML5BrowserWorkload::HTML5BrowserWorkload(int section, const WorkloadOptions* options)
    : TBBWorkload(section, options) {
  const std::vector<std::string> paths = {
      "/workload/cpu/html5/arstechnica/index.html", "/workload/cpu/html5/instagram/index.html",
      "/workload/cpu/html5/reddit/index.html",      "/workload/cpu/html5/reddit/post.html",
      "/workload/cpu/html5/star/index.html",        "/workload/cpu/html5/twitter/timeline.html",
      "/workload/cpu/html5/twitter/post.html",      "/workload/cpu/html5/wikipedia/atari-st.html",
  };
  VELTRIX_CHECK(singlecore_filecount == paths.size());
  const size_t count =
      (section == kSectionMultiCore || section == kSectionEndurance) ? 32 : singlecore_filecount;
  // The modulo repeats the list: with 32 indices, 0, 8, 16 and 24 all show the first page, each
  // with its own document and canvas.
  for (size_t i = 0; i < count; ++i) page_paths_.push_back(paths[i % paths.size()]);

  asset_cache_.preload("/workload/fonts/.*");
  asset_cache_.preload("/workload/cpu/html5/.*");
  const std::regex resources("/workload/cpu/html5/.*", std::regex::ECMAScript);
  for (const std::string& name : base::AssetManager::instance()->archive_filenames()) {
    // The names cover the whole archive, so the pattern keeps anything outside the html5 directory
    // out of the store.
    if (std::regex_match(name, resources)) {
      assets_.add(name, asset_cache_.find(base::AssetPath(name)));
    }
  }

  const std::string master = asset_cache_.find(base::AssetPath(kMasterStylesheet))->string();
  for (size_t i = 0; i < count; ++i) {
    auto page = std::make_unique<BrowserPage>(&asset_cache_, &assets_);
    page->context.load_master_stylesheet(master.c_str());
    pages_.push_back(std::move(page));
  }
  // Sized once here, so tasks can assign to different elements without the vector reallocating.
  documents_.resize(count);
  for (size_t i = 0; i < count; ++i) canvases_.push_back(std::make_unique<html5::PageCanvas>());
}

HTML5BrowserWorkload::~HTML5BrowserWorkload() {
  // Documents hold fonts of their page's container: release them first.
  documents_.clear();
  pages_.clear();
}

void HTML5BrowserWorkload::reset() {
  // Slots are emptied, not removed: worker() and work() take the page count from the vector's
  // size.
  for (auto& document : documents_) document.reset();
  assets_.reset();
}

void HTML5BrowserWorkload::worker() {
  tbb::parallel_for(tbb::blocked_range<int>(0, static_cast<int>(documents_.size()), 1),
                    [this](const tbb::blocked_range<int>& range) {
                      for (int i = range.begin(); i != range.end(); ++i) render_page(i);
                    },
                    tbb::auto_partitioner());
}

void HTML5BrowserWorkload::render_page(int index) {
  const std::string& path = page_paths_[static_cast<size_t>(index)];
  const html5::BrowserAsset& html = assets_.find(path);
  BrowserPage& page = *pages_[static_cast<size_t>(index)];
  // This litehtml takes no base URL at creation: the container keeps it.
  page.container.set_document_url(fmt::format("asset://{}", path));
  // Decompressed text and assets alike end in a NUL byte.
  documents_[static_cast<size_t>(index)] = litehtml::document::createFromUTF8(
      reinterpret_cast<const char*>(html.data_), &page.container, &page.context);
  litehtml::document& document = *documents_[static_cast<size_t>(index)];
  document.render(kLayoutWidth);
  html5::PageCanvas& canvas = *canvases_[static_cast<size_t>(index)];
  // The size is known only after render() has laid the page out.
  canvas.resize(document.width(), document.height());
  // litehtml passes this opaque handle on to the container's drawing callbacks, which is how they
  // reach this page's canvas.
  document.draw(reinterpret_cast<litehtml::uint_ptr>(&canvas), 0, 0, nullptr);
}

void HTML5BrowserWorkload::write_outputs() {
  for (size_t i = 0; i < page_paths_.size(); ++i) {
    base::write_png(canvases_[i]->image(), fmt::format("browser-{}.png", i));
  }
}

}  // namespace veltrix
