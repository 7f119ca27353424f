// The HTML report of a sample result, opened in a headless browser: it must
// load on its own (no outside fetches), draw something and show the scores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <memory>
#include <string>

#include "base/image/png_codec.h"
#include "veltrix/document/cpu_benchmark_document.h"
#include "veltrix/document/document_builders.h"
#include "veltrix/document/owned_document.h"

namespace veltrix {
namespace {

using test::make;
using test::Owned;


namespace fs = std::filesystem;

// Writes a filled CPU document as an HTML page into a temporary directory and starts the browser
// on it twice, once for a screenshot and once for a dump of the laid-out page. The picture shows
// that something was drawn, the dump that the right text is in it. run() passes on standard output
// but no exit status, so success is judged by the file and the text the browser produces.
constexpr char kBrowser[] = "/usr/bin/chromium";

// Runs `command` through the shell and answers its standard output.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  // Appending by count keeps NUL bytes and a partly filled last block; a count of 0 ends the loop.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

std::string browser_command(const fs::path& profile, const std::string& action,
                            const fs::path& page) {
  // Standard error is discarded to keep browser messages out of the dumped page. The paths reach
  // the shell unquoted, so they must not contain spaces.
  return std::string(kBrowser) +
         " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
         " --disable-background-networking --disable-component-update --disable-sync"
         " --user-data-dir=" + profile.string() + " --window-size=1024,1400 " + action +
         " file://" + page.string() + " 2>/dev/null";
}

class ReportScreenshotTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name over the X's, so the pattern has to be a writable array and
    // is copied only afterwards.
    char pattern[] = "/tmp/report-screenshot-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(ReportScreenshotTest, ReportLoadsAndShowsTheScores) {
  ASSERT_TRUE(fs::exists(kBrowser)) << kBrowser << " is missing: run scripts/install-deps";
  const Owned<CPUBenchmarkDocument> document_owned = make<CPUBenchmarkDocument>();
  CPUBenchmarkDocument& document = *document_owned;
  test_documents::fill(&document);
  document.score = 1357;
  document.multicore_score = 8642;
  document.metrics().push_back(new base::SystemMetricNode(3, "Linux <test>"));
  const fs::path page = dir_ / "report.html";
  // The temporary stream is closed at the end of this statement, so the page is complete on disk
  // before the browser opens it.
  std::ofstream(page) << document.to_html();

  const fs::path screenshot = dir_ / "report.png";
  run(browser_command(dir_ / "profile-shot", "--screenshot=" + screenshot.string(), page));
  ASSERT_TRUE(fs::exists(screenshot));
  std::ifstream in(screenshot, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const base::Image<unsigned char> image = base::PNGCodec::decompress(
      reinterpret_cast<const uint8_t*>(png.data()), png.size(), base::kImageFormatRGB, 1);
  EXPECT_EQ(image.width(), 1024);
  // A page that failed to load or draw is one flat colour.
  std::set<uint32_t> colours;
  for (int y = 0; y < image.height(); y += 4) {
    // Rows start stride() bytes apart, which need not equal 3 x width; within a row each RGB pixel
    // takes three bytes.
    const unsigned char* row = image.data() + static_cast<size_t>(y) * image.stride();
    for (int x = 0; x < image.width(); x += 4) {
      const unsigned char* p = row + x * 3;
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
  }
  EXPECT_GT(colours.size(), 16u);

  // The laid-out page holds the scores and the escaped machine text.
  const std::string dom = run(browser_command(dir_ / "profile-dom", "--dump-dom", page));
  EXPECT_NE(dom.find(">1357<"), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find(">8642<"), std::string::npos);
  // The dump is the parsed page written out again: <test> appears escaped only if it stayed text,
  // while as markup it would have become an element.
  EXPECT_NE(dom.find("Linux &lt;test&gt;"), std::string::npos);
}

}  // namespace
}  // namespace veltrix
