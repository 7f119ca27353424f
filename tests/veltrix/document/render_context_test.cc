// The benchmark document's render context: the machine description blocks
// and the validity flags the report templates test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/document/mustache.h"
#include "base/string_table.h"
#include "veltrix/document/cpu_benchmark_document.h"
#include "veltrix/document/owned_document.h"

namespace veltrix {
namespace {

using test::make;
using test::Owned;


using Entries = std::vector<std::pair<std::string, std::string>>;

// A metric has a text and a number that are set separately. Some rules print the text but decide
// by the number, so the cases can make the two disagree.
struct Metric {
  int32_t id;
  std::string value;
  int64_t ivalue;
};

// Builds the smallest document that renders as valid, holding the given metrics in the given
// order. The holder releases the document when the test ends.
Owned<CPUBenchmarkDocument> document_with(const std::vector<Metric>& metrics) {
  auto document = make<CPUBenchmarkDocument>();
  // Without this the context would also carry the error keys, which have a test of their own.
  document->valid = 1;
  for (const Metric& metric : metrics) {
    auto* node = new base::SystemMetricNode(metric.id, metric.value);
    node->set_ivalue(metric.ivalue);
    document->metrics().push_back(node);
  }
  return document;
}

// Expected titles and labels come from the same string table the context uses, so rewording a text
// does not break these tests.
std::string text(const std::string& key) {
  return base::StringTable::instance()->get_string(key, "", "", "", "");
}

const mustache::Object* get(const mustache::Object* map, const std::string& key) {
  // The cast is unchecked, so `map` must really be a hash map. An absent key gives null, which
  // callers must test before calling `str`.
  return static_cast<const mustache::HashMap*>(map)->get(key);
}

// The "sysinfo" blocks as (title, entries).
std::vector<std::pair<std::string, Entries>> blocks_of(const mustache::HashMap& context) {
  // Everything is copied into plain strings, so the result outlives the context it was read from.
  std::vector<std::pair<std::string, Entries>> blocks;
  const auto* sysinfo = static_cast<const mustache::Array*>(context.get("sysinfo"));
  for (size_t i = 0; i < sysinfo->size(); ++i) {
    Entries entries;
    const auto* values = static_cast<const mustache::Array*>(get(sysinfo->at(i), "values"));
    for (size_t j = 0; j < values->size(); ++j)
      entries.emplace_back(get(values->at(j), "name")->str(), get(values->at(j), "value")->str());
    blocks.emplace_back(get(sysinfo->at(i), "name")->str(), entries);
  }
  return blocks;
}

// The entries of the block titled by `title_key`; fails when it is absent.
Entries block(const BenchmarkDocument& document, const std::string& title_key) {
  // The temporary context is gone before the first pass of the loop. That is fine because
  // `blocks_of` returns copies, and the range-for keeps that vector alive.
  for (const auto& [title, entries] : blocks_of(*document.render_context()))
    if (title == text(title_key)) return entries;
  ADD_FAILURE() << "no block " << title_key;
  // The failure above is non-fatal, so the caller goes on with an empty list.
  return {};
}

TEST(RenderContextTest, DocumentWithoutMetricsHasTheThreeFixedBlocks) {
  const auto document = document_with({});
  const std::unique_ptr<mustache::HashMap> context = document->render_context();
  EXPECT_EQ(context->get("platform")->str(),
            base::StringTable::instance()->get_string("document_version", document->version(), "",
                                                      "", ""));
  // These keys are present with empty text, not absent. An absent key would give a null pointer
  // here.
  for (const char* key : {"platform_mobile", "model", "os"}) EXPECT_EQ(context->get(key)->str(), "");
  const auto blocks = blocks_of(*context);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], std::make_pair(text("sysinfo_title"), Entries{}));
  EXPECT_EQ(blocks[1].first, text("cpuinfo_title"));
  // The topology row appears even when no metric describes the machine, so later tests count or
  // skip it.
  ASSERT_EQ(blocks[1].second.size(), 1u);
  EXPECT_EQ(blocks[1].second[0].first, text("sysinfo_topology"));
  EXPECT_EQ(blocks[2], std::make_pair(text("memory_title"), Entries{}));
  // Node values come along: the scores and the sections list.
  EXPECT_EQ(context->get("score")->str(), "0");
  EXPECT_NE(context->get("sections"), nullptr);
  // A valid document carries no error keys.
  EXPECT_EQ(context->get("workload-validation-error"), nullptr);
  EXPECT_EQ(context->get("document_error_style"), nullptr);
}

// The number of metric 45 decides what the processor block shows. One cluster gives the frequency
// rows, while two give the cluster rows and hide the frequencies, even when both kinds of metric
// are there.
TEST(RenderContextTest, ClusterCountChoosesClustersOrFrequencies) {
  const std::vector<Metric> facts = {{15, "2.0 GHz", 2}, {69, "3.0 GHz", 3}, {46, "4 cores", 4}};
  std::vector<Metric> one = facts;
  one.push_back({45, "1", 1});
  // The topology text is borrowed from a document without metrics, as these metrics do not affect
  // it. The cluster text "4 cores" must not appear.
  EXPECT_EQ(block(*document_with(one), "cpuinfo_title"),
            (Entries{{text("sysinfo_topology"), block(*document_with({}), "cpuinfo_title")[0].second},
                     {text("sysinfo_base_frequency"), "2.0 GHz"},
                     {text("sysinfo_maximum_frequency"), "3.0 GHz"}}));
  std::vector<Metric> two = facts;
  two.push_back({45, "2", 2});
  const Entries with_clusters = block(*document_with(two), "cpuinfo_title");
  // Two rows, the topology and the one cluster that has a metric. Both frequencies are present in
  // the facts yet left out.
  ASSERT_EQ(with_clusters.size(), 2u);
  EXPECT_EQ(with_clusters[1], std::make_pair(text("sysinfo_cluster1"), std::string("4 cores")));
  // Two clusters but no cluster metric: neither clusters nor frequencies.
  EXPECT_EQ(block(*document_with({{45, "2", 2}, {15, "2.0 GHz", 2}}), "cpuinfo_title").size(), 1u);
}

TEST(RenderContextTest, CacheMemoryAndComputeRules) {
  const auto document = document_with({
      {17, "64 KB", 0},  {18, "8", 8},   // size number 0: no L1i entry
      {19, "32 KB", 32}, {20, "1", 1},   // count 1: no " x "
      {21, "1 MB", 1},   {22, "4", 4},   // " x 4"
      {87, "", 0},       {75, "1600 MHz", 1600},  // rate 0 falls back to the clock
      {2000, "", 0},     {2001, "Platform", 0},    // OpenCL block without the vendor
      {3000, "Card", 0},                            // CUDA: "." and " " always
  });
  const Entries processor = block(*document, "cpuinfo_title");
  // Skips the leading topology row. What remains shows that the count is appended only above 1:
  // "32 KB" stays bare, while "1 MB" with a count of 4 becomes "1 MB x 4".
  EXPECT_EQ(Entries(processor.begin() + 1, processor.end()),
            (Entries{{text("sysinfo_processorl1d"), "32 KB"}, {text("sysinfo_processorl2"), "1 MB x 4"}}));
  EXPECT_EQ(block(*document, "memory_title"),
            (Entries{{text("sysinfo_memory_speed"), "1600 MHz"}}));
  EXPECT_EQ(block(*document, "opencl_title"),
            (Entries{{text("sysinfo_opencl_platform_name_short"), "Platform"}}));
  // A single CUDA metric brings out all three rows, the other two with just their separators. The
  // OpenCL block above instead drops the row it has no text for.
  EXPECT_EQ(block(*document, "cuda_title"),
            (Entries{{text("sysinfo_cuda_device_name_short"), "Card"},
                     {text("sysinfo_cuda_compute_capability_short"), "."},
                     {text("sysinfo_cuda_device_memory_short"), " "}}));

  // A known transfer rate with an empty text adds nothing and does not fall back.
  EXPECT_EQ(block(*document_with({{87, "", 3200}, {75, "1600 MHz", 1600}}), "memory_title"),
            Entries{});
}

TEST(RenderContextTest, InvalidDocumentCarriesTheErrorKeys) {
  auto document = document_with({});
  // Undoes the valid flag that `document_with` sets.
  document->valid = 0;
  const std::unique_ptr<mustache::HashMap> context = document->render_context();
  // Fatal, because the next line would otherwise follow a null pointer.
  ASSERT_NE(context->get("workload-validation-error"), nullptr);
  EXPECT_EQ(context->get("workload-validation-error")->str(), "1");
  EXPECT_EQ(context->get("document_error_style")->str(), "workload-error");
}

// The gap between the two times decides the flag, with limits that depend on the mode and the run
// length. In mode 1 a gap of 400 ms on 50 s passes and 600 ms fails, yet 1000 ms on 200 s passes.
// Mode 0 is silent at 1500 ms on 200 s and warns at 2500 ms. Mode 2 gives no flag even at 40 s.
TEST(RenderContextTest, RunTimeCheckTable) {
  struct Case {
    int64_t mode;
    int64_t harness_ms;
    int64_t reference_ms;
    const char* flag;  // null: no flag
  };
  const Case cases[] = {
      {1, 50000, 50400, "validation-success"}, {1, 50000, 50600, "validation-error"},
      {1, 200000, 201000, "validation-success"}, {0, 200000, 201500, nullptr},
      {0, 200000, 202500, "validation-warning"}, {0, 50000, 50900, nullptr},
      {2, 50000, 90000, nullptr},
  };
  const char* const kFlags[] = {"validation-error", "validation-success", "validation-warning"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.harness_ms << " " << c.reference_ms);
    const auto document =
        document_with({{84, "", c.harness_ms}, {85, "", c.reference_ms}, {86, "", c.mode}});
    const std::unique_ptr<mustache::HashMap> context = document->render_context();
    // Each case looks at all three flags, so a second flag set by mistake fails too. The null test
    // comes first because a std::string cannot be built from a null pointer.
    for (const char* flag : kFlags)
      EXPECT_EQ(context->get(flag) != nullptr, c.flag != nullptr && std::string(flag) == c.flag)
          << flag;
  }
  // Two of the three figures: no flag.
  const auto partial = document_with({{84, "", 50000}, {86, "", 1}});
  const std::unique_ptr<mustache::HashMap> context = partial->render_context();
  for (const char* flag : kFlags) EXPECT_EQ(context->get(flag), nullptr) << flag;
}

}  // namespace
}  // namespace veltrix
