// Workload 103 on the workload archive: pages of article size whose weight is
// markup, stylesheets without dead rules, page counts and work, canvases of
// the laid-out size and reused buffers, one result for one and many threads,
// and the PNG outputs.
#include "veltrix/workload/cpu/html5_browser_workload.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../../launcher/temp_directory.h"
#include "base/asset_manager.h"
#include "base/image/png_codec.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;

// Checks the browser workload's input pages and then its rendering. The first test reads pages,
// stylesheets and scripts straight from the archive loaded for the suite and measures their size,
// markup and class names. The others run workloads on those pages and look at the documents and
// canvases left behind: a run fills both, and reset() drops the documents but keeps the canvas
// memory for the next run. Multi-core canvases are held against single-core ones by page index,
// and the PNG files against the canvases they came from.
class HTML5BrowserWorkloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }
  static WorkloadOptions options(int threads) {
    WorkloadOptions o;
    o.iterations = 1;
    o.workers = threads;
    return o;
  }
};

bool same_pixels(const base::Image<unsigned char>& a, const base::Image<unsigned char>& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.stride() != b.stride()) return false;
  for (int y = 0; y < a.height(); ++y) {
    const size_t row = static_cast<size_t>(y) * a.stride();
    // Four bytes per pixel, and only up to the width: bytes between the row's end and the stride
    // don't count.
    if (std::memcmp(a.data() + row, b.data() + row, 4 * static_cast<size_t>(a.width())) != 0) {
      return false;
    }
  }
  return true;
}

// The class names of a text's class attributes, or of a stylesheet's
// selectors (declarations are skipped).
std::set<std::string> class_names(const std::string& text, bool stylesheet) {
  std::set<std::string> names;
  static const std::regex attribute("class=\"([^\"]*)\"");
  // A name can't begin with a digit, so a dot before a number is not taken for a class.
  static const std::regex selector("\\.([A-Za-z_][A-Za-z0-9_-]*)");
  if (!stylesheet) {
    // The attribute's value is split at white space: class="card wide" gives both "card" and
    // "wide".
    for (std::sregex_iterator it(text.begin(), text.end(), attribute), end; it != end; ++it) {
      std::istringstream words((*it)[1].str());
      for (std::string word; words >> word;) names.insert(word);
    }
    return names;
  }
  // Text before each opening brace is read as selectors, and the scan resumes after the next
  // closing brace. In ".a{x}.b{y}" the first brace is at 2 and its close at 4, so the second round
  // starts at 5 and reads ".b".
  for (size_t at = 0; at < text.size();) {
    const size_t open = text.find('{', at);
    if (open == std::string::npos) break;
    const std::string selectors = text.substr(at, open - at);
    for (std::sregex_iterator it(selectors.begin(), selectors.end(), selector), end; it != end;
         ++it) {
      names.insert((*it)[1].str());
    }
    const size_t close = text.find('}', open);
    // An unclosed block ends the scan, as nothing after it can be a selector.
    at = close == std::string::npos ? text.size() : close + 1;
  }
  return names;
}

// Saved article pages carry some 60 to 80 KB of HTML each, their weight in
// the markup the engine lays out; the scripts, which the engine never
// reads, are not where the text is, and each site's stylesheet holds rules
// for the components its pages show, no dead weight.
TEST_F(HTML5BrowserWorkloadTest, PagesAreArticleSizedAndTheirWeightIsMarkup) {
  base::AssetManager* archive = base::AssetManager::instance();
  // regex_match must cover the whole name, and ".*" also crosses slashes, so pages in each site's
  // own directory are found.
  const std::regex html_file("/workload/cpu/html5/.*\\.html");
  const std::regex script_file("/workload/cpu/html5/.*\\.js");
  size_t pages = 0;
  size_t markup = 0;  // each page's HTML plus the stylesheet it links
  size_t scripts = 0;
  std::map<std::string, std::set<std::string>> site_classes;  // by stylesheet
  for (const std::string& name : archive->archive_filenames()) {
    if (name.empty() || name[0] != '/') continue;  // every file once
    if (std::regex_match(name, script_file)) {
      scripts += archive->find(base::AssetPath(name))->length;
    }
    if (!std::regex_match(name, html_file)) continue;
    SCOPED_TRACE(name);
    const std::string html = archive->find(base::AssetPath(name))->string();
    EXPECT_GE(html.size(), 50u * 1000);
    EXPECT_LE(html.size(), 120u * 1000);
    size_t elements = 0;
    // Only a letter after "<" counts, which leaves out end tags ("</") and comments or doctypes
    // ("<!"). The cast to unsigned char is needed because isalpha is undefined for negative
    // values.
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
      const auto next = static_cast<unsigned char>(html[at + 1]);  // the NUL after the end
      if (std::isalpha(next)) ++elements;  // a start tag
    }
    EXPECT_GE(elements, 400u);
    ASSERT_NE(html.find("<link rel=\"stylesheet\" href=\"style.css\">"), std::string::npos);
    // The link is relative, so it resolves beside the page: "/workload/cpu/html5/a/index.html"
    // leads to "/workload/cpu/html5/a/style.css".
    const std::string css = name.substr(0, name.rfind('/') + 1) + "style.css";
    ASSERT_TRUE(archive->exists(base::AssetPath(css)));
    // A stylesheet linked by two pages is added twice, once for each page, whereas a script's
    // length is added once per file.
    markup += html.size() + archive->find(base::AssetPath(css))->length;
    // Pages with a common stylesheet pool their class names, so a rule needs a user on just one of
    // them.
    site_classes[css].merge(class_names(html, false));
    ++pages;
  }
  EXPECT_EQ(pages, HTML5BrowserWorkload::singlecore_filecount);
  EXPECT_GE(markup, 450u * 1000);
  EXPECT_LE(markup, 900u * 1000);
  EXPECT_LT(scripts, markup / 2);
  for (const auto& [css, used] : site_classes) {
    SCOPED_TRACE(css);
    const std::set<std::string> styled =
        class_names(archive->find(base::AssetPath(css))->string(), true);
    // This direction is strict: each class in a selector must occur on some page. The reverse
    // below is loose, so with 41 classes in use 20 styled ones are enough.
    for (const std::string& c : styled) EXPECT_EQ(used.count(c), 1u) << "dead rule for ." << c;
    EXPECT_GE(styled.size(), used.size() / 2);  // most components are styled
  }
}

TEST_F(HTML5BrowserWorkloadTest, RendersEveryPageAtItsLaidOutSizeAndReusesBuffers) {
  const WorkloadOptions single = options(1);
  HTML5BrowserWorkload workload(kSectionSingleCore, &single);
  EXPECT_EQ(workload.id(), 103);
  EXPECT_EQ(workload.unit(), 25);
  // The work is known before any run: one unit for each of the 8 pages.
  EXPECT_EQ(workload.work(), 8u);
  workload.reset();  // harmless before any iteration
  workload.reset();
  workload.worker();
  EXPECT_TRUE(workload.validate());

  std::vector<const unsigned char*> buffers;
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(workload.page_paths()[i]);
    // An assertion that stops the test, because the next lines dereference the document.
    ASSERT_NE(workload.document(i), nullptr);
    const auto& image = workload.canvas(i).image();
    EXPECT_EQ(image.width(), workload.document(i)->width());
    EXPECT_EQ(image.height(), workload.document(i)->height());
    EXPECT_GE(image.width(), HTML5BrowserWorkload::kLayoutWidth);
    EXPECT_GT(image.height(), 800);
    buffers.push_back(image.data());
  }
  workload.reset();
  // Documents must be gone after reset(), while the canvases' addresses, compared after the second
  // run, must not have changed.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(workload.document(i), nullptr);
  workload.worker();
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(workload.canvas(i).image().data(), buffers[i]);
}

TEST_F(HTML5BrowserWorkloadTest, ManyThreadsDrawWhatOneThreadDraws) {
  const WorkloadOptions single = options(1);
  const WorkloadOptions many = options(16);
  HTML5BrowserWorkload one(kSectionSingleCore, &single);
  HTML5BrowserWorkload multi(kSectionMultiCore, &many);
  // Multi-core work is four rounds of the same 8 pages, so index 13 is page 5 again and its canvas
  // is compared with the single-core canvas 5.
  EXPECT_EQ(multi.work(), 32u);
  ASSERT_EQ(multi.page_paths().size(), 32u);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(multi.page_paths()[i], one.page_paths()[i % 8]);
  one.reset();
  one.worker();
  multi.reset();
  // The arena gives the multi-core run sixteen slots, so pages can be drawn side by side and must
  // still match byte for byte.
  tbb::task_arena sixteen(16);
  sixteen.execute([&] { multi.worker(); });
  EXPECT_TRUE(multi.validate());
  for (size_t i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(same_pixels(multi.canvas(i).image(), one.canvas(i % 8).image()));
  }
}

TEST_F(HTML5BrowserWorkloadTest, WritesOnePngPerPageIndex) {
  TempDirectory dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const WorkloadOptions single = options(4);
  {
    // The workload lives in an inner scope, so it is destroyed while the scratch directory is
    // still the current one.
    HTML5BrowserWorkload workload(kSectionSingleCore, &single);
    workload.reset();
    workload.worker();
    workload.write_outputs();
    for (size_t i = 0; i < 8; ++i) {
      const std::string bytes = read_file(dir.path() / ("browser-" + std::to_string(i) + ".png"));
      const auto image = base::PNGCodec::decompress(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                    bytes.size(), base::kImageFormatRGBA, 1);
      // The size is read back from the decoded file, so a PNG written under the wrong index shows
      // up when the two pages differ in size.
      EXPECT_EQ(image.width(), workload.canvas(i).image().width());
      EXPECT_EQ(image.height(), workload.canvas(i).image().height());
    }
    // Indices run from 0 to 7, so a ninth file would mean more outputs than pages.
    EXPECT_FALSE(fs::exists(dir.path() / "browser-8.png"));
  }
  fs::current_path(previous);
}

}  // namespace
}  // namespace veltrix
