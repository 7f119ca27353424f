// The benchmark document's renderings: graph widths, CSV, the text report,
// the comparison chart against the shipped reference databases, and the
// HTML reports of every kind.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "base/document/mustache.h"
#include "base/string_table.h"
#include "veltrix/document/cpu_benchmark_document.h"
#include "veltrix/document/document_builders.h"
#include "veltrix/document/endurance_benchmark_document.h"
#include "veltrix/document/gpu_benchmark_document.h"
#include "veltrix/workload_ids.h"
#include "veltrix/document/owned_document.h"

namespace veltrix {
namespace {

using test::make;
using test::Owned;


// Builds small benchmark documents by hand and compares what they render with exact strings, or
// with fragments that have to be present or absent. Many expected labels are looked up through
// text(), so rewording them in the string table does not break a test, whereas layout and numbers
// are spelled out. scored_section() supplies section trees, and the chart tests read the filled
// mustache context back through devices_of(). Sections, workloads and metrics are created with new
// and handed to a document, which stays in the owner returned by make() for the length of the
// test.
std::string text(const std::string& key, const std::string& arg = "") {
  return base::StringTable::instance()->get_string(key, arg, "", "", "");
}

// Workloads get the ids 101, 102 and so on in the order of their scores: {1200, 1800} gives
// Workload 101 with 1200 and Workload 102 with 1800. The result is a raw pointer that the caller
// has to hand to a document.
SectionNode* scored_section(int32_t id, const std::string& name, int32_t score,
                            const std::vector<int32_t>& workload_scores) {
  auto* section = new SectionNode();
  section->id = id;
  section->display_name = name;
  section->score = score;
  section->valid = 1;
  int32_t workload_id = 101;
  for (int32_t workload_score : workload_scores) {
    WorkloadNode* workload = test_documents::workload(workload_id, workload_score);
    // The increment comes after the node was built with the current id, so name and id agree and
    // the next turn starts from the following id.
    workload->display_name = "Workload " + std::to_string(workload_id++);
    section->append_workload(workload);
  }
  return section;
}

// A width is the score as a percentage of the best workload score. In the first case the divisor
// is 2000, so section score 2500 gives 125 and workload score 1000 gives 50. A section can pass
// 100; a workload cannot, since the divisor is the maximum of the workloads.
TEST(GraphWidthTest, WidthsFollowTheBestWorkload) {
  struct Case {
    int32_t section_score;
    std::vector<int32_t> workload_scores;
    int32_t section_width;
    std::vector<int32_t> workload_widths;
  };
  // The factor 100 is what leaves the range: -30000000 x 100 / 1 is -3000000000, below int32_t, so
  // the width is held at INT32_MIN. With INT32_MAX as divisor the section gets exactly 100 and
  // workload score 3 shrinks to 0.
  const Case cases[] = {
      {2500, {2000, 1000}, 125, {100, 50}},
      {1, {0, 1}, 100, {0, 100}},                      // divisor 1: score x 100
      {0, {}, 0, {}},
      // Scores of a loaded document can be anything: the widths neither
      // overflow nor wrap.
      {INT32_MAX, {1}, INT32_MAX, {100}},
      {-30000000, {1}, INT32_MIN, {100}},
      {INT32_MAX, {INT32_MAX, 3}, 100, {100, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section_score);
    const Owned<CPUBenchmarkDocument> document_owned = make<CPUBenchmarkDocument>();
    CPUBenchmarkDocument& document = *document_owned;
    document.sections().push_back(scored_section(1, "S", c.section_score, c.workload_scores));
    document.update_graph_widths();
    document.update_graph_widths();  // idempotent
    const auto* section = static_cast<const SectionNode*>(document.sections()[0]);
    EXPECT_EQ(section->graph_width, c.section_width);
    for (size_t i = 0; i < c.workload_widths.size(); ++i)
      EXPECT_EQ(section->workload(i)->graph_width, c.workload_widths[i]);
  }
}

// Every label brings its own trailing comma. With a working set the ninth label follows the last
// comma directly; without one that comma is overwritten by the line break, so the header does not
// end in an empty column.
std::string csv_header(bool working_set) {
  std::string header;
  for (const char* key : {"csv_header_workload_name", "csv_header_section_id",
                          "csv_header_workload_id", "csv_header_workers", "document_header_score",
                          "csv_header_runtime", "csv_header_runtime_stddev", "csv_header_work"})
    header += text(key) + ",";
  if (working_set) return header + text("csv_header_working_set") + "\n";
  header.back() = '\n';
  return header;
}

// A document without sections gives the header alone. A section row fills only name, id and score
// and leaves its other columns empty, which keeps its comma count equal to the header's.
TEST(CsvTest, ExactTextWithAndWithoutTheWorkingSetColumn) {
  const Owned<CPUBenchmarkDocument> empty_owned = make<CPUBenchmarkDocument>();
  CPUBenchmarkDocument& empty = *empty_owned;
  EXPECT_EQ(empty.to_csv(), csv_header(false));

  const Owned<CPUBenchmarkDocument> plain_owned = make<CPUBenchmarkDocument>();

  CPUBenchmarkDocument& plain = *plain_owned;
  plain.sections().push_back(scored_section(1, "Single-Core", 1500, {1200, 1800}));
  plain.sections().push_back(scored_section(2, "Multi-Core", 6000, {6000}));
  auto* first = static_cast<SectionNode*>(plain.sections()[0])->workload(0);
  first->threads = 1;
  // Runtimes come out with six significant digits: 0.0123456789 becomes 0.0123457, and the 1234567
  // set below becomes 1.23457e+06.
  first->runtime = 0.0123456789;
  // The deviation is the sample one, divided by n - 1: the squared distances of 1, 2, 3 from their
  // mean 2 add up to 2, and the root of 2 / 2 is the 1 in the row. Dividing by n would give about
  // 0.816. The runtime column comes from the runtime field, not from these values.
  first->runtimes = {1.0, 2.0, 3.0};
  // Larger than 32 bits can hold, and expected in full, unlike the shortened runtimes.
  first->work = 5000000000;
  static_cast<SectionNode*>(plain.sections()[0])->workload(1)->runtime = 1234567.0;
  EXPECT_EQ(plain.to_csv(), csv_header(false) +
                                "Single-Core,1,,,1500,,,\n"
                                "Workload 101,1,101,1,1200,0.0123457,1,5000000000\n"
                                "Workload 102,1,102,1,1800,1.23457e+06,0,0\n"
                                "Multi-Core,2,,,6000,,,\n"
                                "Workload 101,2,101,1,6000,0,0,0\n");

  const Owned<CPUBenchmarkDocument> with_working_set_owned = make<CPUBenchmarkDocument>();

  CPUBenchmarkDocument& with_working_set = *with_working_set_owned;
  with_working_set.sections().push_back(scored_section(1, "Single-Core", 10, {10, 20}));
  auto* working_set = new WorkingSetNode();
  // The two samples appear as 200, halfway between them. One workload with a working set adds the
  // column to the whole table, so the section row and the second workload end in an empty field.
  working_set->set_samples({100, 300});
  static_cast<SectionNode*>(with_working_set.sections()[0])->workload(0)->set_working_set(working_set);
  EXPECT_EQ(with_working_set.to_csv(), csv_header(true) +
                                           "Single-Core,1,,,10,,,,\n"
                                           "Workload 101,1,101,1,10,0,0,0,200\n"
                                           "Workload 102,1,102,1,20,0,0,0,\n");
}

// A field with a comma, a double quote or a line break is put in quotes, and its inner quotes are
// doubled. A leading = or @ gets an apostrophe in front, so that a spreadsheet shows the name as
// text instead of evaluating it. The apostrophe stands inside the quotes; @sum needs no quotes and
// gets the apostrophe alone.
TEST(CsvTest, TextFieldsAreQuotedAndDefusedAsFormulas) {
  const Owned<CPUBenchmarkDocument> document_owned = make<CPUBenchmarkDocument>();
  CPUBenchmarkDocument& document = *document_owned;
  SectionNode* section = scored_section(1, "A, \"B\"", -5, {7, 8, 9});
  section->workload(0)->display_name = "=HYPERLINK(\"x\")";
  section->workload(1)->display_name = "line\nbreak";
  section->workload(2)->display_name = "@sum";
  document.sections().push_back(section);
  EXPECT_EQ(document.to_csv(), csv_header(false) +
                                   "\"A, \"\"B\"\"\",1,,,-5,,,\n"  // a negative score stays a number
                                   "\"'=HYPERLINK(\"\"x\"\")\",1,101,1,7,0,0,0\n"
                                   "\"line\nbreak\",1,102,1,8,0,0,0\n"
                                   "'@sum,1,103,1,9,0,0,0\n");
}

// A score line is two spaces, the label padded to 28 columns and the score right-aligned in six:
// 42 gets four spaces in front, while the seven digits of 1234567 are written whole.
TEST(TextReportTest, SectionScoreAndInformationLayout) {
  const Owned<CPUBenchmarkDocument> document_owned = make<CPUBenchmarkDocument>();
  CPUBenchmarkDocument& document = *document_owned;
  document.sections().push_back(scored_section(1, "Single-Core", 1234567, {0}));
  document.sections().push_back(scored_section(2, "Multi-Core", 42, {0}));
  const std::string first = text("document_section_score", section_name(1));
  const std::string second = text("document_section_score", section_name(2));
  // The padding below subtracts unsigned sizes. A first label longer than 28 would wrap round to a
  // huge count for the std::string constructor, so the test stops here instead.
  ASSERT_LE(first.size(), 28u);
  EXPECT_EQ(document.section_scores_text(),
            "  " + first + std::string(28 - first.size(), ' ') + "1234567\n" +  //
                "  " + second + std::string(28 - second.size(), ' ') + "    42\n");
  EXPECT_EQ(make<CPUBenchmarkDocument>()->section_scores_text(), "");

  // Labels pad to 30 columns; a longer one is written whole.
  const Owned<CPUBenchmarkDocument> machine_owned = make<CPUBenchmarkDocument>();
  CPUBenchmarkDocument& machine = *machine_owned;
  // Metric 9 is the only one added, and it comes out under the sysinfo_name label. The memory
  // heading is expected all the same, followed by an empty line.
  machine.metrics().push_back(new base::SystemMetricNode(9, "Proc"));
  const std::string info = machine.system_information_text();
  const std::string label = text("sysinfo_name");
  EXPECT_EQ(info.substr(0, info.find('\n') + 1), text("sysinfo_title") + "\n");
  EXPECT_NE(info.find("\n  " + label + std::string(30 - label.size(), ' ') + "Proc\n"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find(text("memory_title") + "\n\n"), std::string::npos) << info;
}

// The first flag of to_text() wraps the report in html tags and escapes names; the second moves
// the score summary to the front, where an extra line break follows it. With both false the report
// opens with the system information and closes with the summary.
TEST(TextReportTest, WrapperAndSummaryPlacement) {
  const Owned<CPUBenchmarkDocument> document_owned = make<CPUBenchmarkDocument>();
  CPUBenchmarkDocument& document = *document_owned;
  SectionNode* section = scored_section(1, "<b>Single</b>", 500, {0, 0});
  section->workload(0)->display_name = "<script>x</script>";
  document.sections().push_back(section);
  // Composed from section_scores_text(), so only the position of the summary is checked here and
  // its layout is left to the test above.
  const std::string summary =
      text("document_title_summary") + "\n" + document.section_scores_text();

  const std::string plain = document.to_text(false, false);
  EXPECT_EQ(plain.substr(0, document.system_information_text().size()),
            document.system_information_text());
  EXPECT_EQ(plain.substr(plain.size() - summary.size()), summary);
  // All scores 0: the scale is 1 and no bar is drawn.
  EXPECT_NE(plain.find(section->workload(0)->console_text(1.0f)), std::string::npos);
  EXPECT_EQ(plain.find('|'), std::string::npos);
  EXPECT_EQ(plain.find("<html>"), std::string::npos);

  const std::string first = document.to_text(false, true);
  EXPECT_EQ(first.substr(0, summary.size() + 1), summary + "\n");

  const std::string html = document.to_text(true, false);
  EXPECT_EQ(html.substr(0, 7), "<html>\n");
  EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
  // Names from a loaded document cannot add markup.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  // The name goes into the lookup already escaped, because the title has to contain the escaped
  // form.
  EXPECT_NE(html.find(text("document_title_performance", "&lt;b&gt;Single&lt;/b&gt;")),
            std::string::npos);
}

// A CPU document of a Linux machine whose processor brand is `brand`.
Owned<CPUBenchmarkDocument> linux_cpu_document(const std::string& brand) {
  // The os and the brand in metric 8 steer the choice of comparison data; metric 5 comes back as
  // the model of this_device. Chart kind 1 uses the score 900, chart kind 2 the multi-core score
  // 8000.
  auto document = make<CPUBenchmarkDocument>();
  document->platform()->os = "Linux";
  document->metrics().push_back(new base::SystemMetricNode(5, "Desk 1"));
  document->metrics().push_back(new base::SystemMetricNode(8, brand));
  document->score = 900;
  document->multicore_score = 8000;
  return document;
}

struct Row {
  std::string name;
  int score;
  int width;
};

// Keeps the order of the devices array. Scores and widths are read through str() and std::stoi,
// which throws on text that does not start with a number. Casts and lookups are unchecked, so the
// context must have been filled by add_score_table() first.
std::vector<Row> devices_of(const mustache::HashMap& context) {
  std::vector<Row> rows;
  const auto* devices = static_cast<const mustache::Array*>(context.get("devices"));
  for (size_t i = 0; i < devices->size(); ++i) {
    const auto* device = static_cast<const mustache::HashMap*>(devices->at(i));
    rows.push_back({device->get("name")->str(), std::stoi(device->get("score")->str()),
                    std::stoi(device->get("score_width")->str())});
  }
  return rows;
}

// EXPECT_EQ needs this for single rows and, through std::vector, for whole lists.
bool operator==(const Row& a, const Row& b) {
  return a.name == b.name && a.score == b.score && a.width == b.width;
}

// GoogleTest finds this function because it shares a namespace with Row, and prints a failing row
// as Korvane K7/815/90 rather than as raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name << "/" << row.score << "/" << row.width;
}

// The brand Korvane K7-8200 leads to the family Korvane K7, whose average joins the list as a row
// of its own, placed by score. Widths drop the fraction: 815 x 100 / 903 is 90.25 and gives 90,
// 702 gives 77 from 77.7, and the machine's own 900 gives 99 from 99.7.
TEST(ScoreTableTest, FamilyOfTheMachinesProcessorWithItsAverage) {
  const auto document = linux_cpu_document("Korvane K7-8200");
  EXPECT_EQ(document->benchmark_platform(), "processor");
  ASSERT_NE(document->device_model(), nullptr);
  mustache::HashMap context;
  document->add_score_table(1, &context);
  EXPECT_EQ(context.get("family")->str(), "Korvane K7");
  // Divisor: the best of 900 (own), 815 (average) and the family's 903.
  EXPECT_EQ(devices_of(context), (std::vector<Row>{{"Korvane K7 Max", 903, 100},
                                                   {"Korvane K7", 815, 90},
                                                   {"Korvane K7 Lite", 702, 77}}));
  // str() writes the entries in key order, text without quotes and a comma after each, so one
  // comparison proves that the object holds these seven values and nothing else.
  const auto* self = static_cast<const mustache::HashMap*>(context.get("this_device"));
  EXPECT_EQ(self->str(),
            "{\"average_score\": 815,\"average_score_width\": 90,\"is_average_available\": 1,"
            "\"model\": Desk 1,\"name\": Your Device,\"score\": 900,\"score_width\": 99,}");

  // Chart kind 2: the multi-core column and score.
  mustache::HashMap multi;
  // The machine's own 8000 is now the divisor: 6830 x 100 / 8000 is 85.4 and gives 85.
  document->add_score_table(2, &multi);
  EXPECT_EQ(devices_of(multi).front(), (Row{"Korvane K7 Max", 6830, 85}));
  EXPECT_EQ(static_cast<const mustache::HashMap*>(multi.get("this_device"))->get("score")->str(),
            "8000");
}

// Without a device model there is no family and no average; those keys are absent, so get()
// answers null. The list holds the platform's best devices instead, and 1530, being above the
// machine's 900, sets the full width.
TEST(ScoreTableTest, UnknownBrandFallsBackToThePlatformsTopList) {
  const auto document = linux_cpu_document("Unlisted 9000");
  EXPECT_EQ(document->device_model(), nullptr);
  mustache::HashMap context;
  document->add_score_table(1, &context);
  EXPECT_EQ(context.get("family"), nullptr);
  const std::vector<Row> devices = devices_of(context);
  // An empty list would pass the loop below without a single comparison and leave front()
  // undefined.
  ASSERT_FALSE(devices.empty());
  for (size_t i = 1; i < devices.size(); ++i) EXPECT_GE(devices[i - 1].score, devices[i].score);
  EXPECT_EQ(devices.front(), (Row{"Ostrava X1 Pro", 1530, 100}));
  const auto* self = static_cast<const mustache::HashMap*>(context.get("this_device"));
  EXPECT_EQ(self->get("is_average_available"), nullptr);
  EXPECT_EQ(self->get("average_score"), nullptr);

  // Chart kind 0 has no CPU column: the top-list lookup fails.
  EXPECT_THROW(document->to_chart_html(0), std::runtime_error);
}

// Chart kind 0 works for this document although it throws for the CPU document above. Neither a
// device model nor a benchmark platform is found, and the chart still renders with the machine as
// its only bar.
TEST(ScoreTableTest, GpuDocumentOfAnUnknownSystemShowsItselfAlone) {
  const Owned<GPUBenchmarkDocument> document_owned = make<GPUBenchmarkDocument>();
  GPUBenchmarkDocument& document = *document_owned;
  document.platform()->os = "Linux";
  document.gpu_api = 3;
  // With score 0 and no other devices there is no positive score to divide by; the width is
  // expected to be 0.
  document.score = 0;
  EXPECT_EQ(document.device_model(), nullptr);
  EXPECT_EQ(document.benchmark_platform(), "");
  const std::string chart = document.to_chart_html(0);
  EXPECT_NE(chart.find("Compute Comparison"), std::string::npos);
  EXPECT_NE(chart.find("Your Device"), std::string::npos);
  mustache::HashMap context;
  document.add_score_table(0, &context);
  EXPECT_TRUE(devices_of(context).empty());
  EXPECT_EQ(static_cast<const mustache::HashMap*>(context.get("this_device"))
                ->get("score_width")->str(), "0");
}

TEST(HtmlReportTest, EveryKindRendersItsScoresWithDocumentTextEscaped) {
  auto cpu = make<CPUBenchmarkDocument>();
  // The checks below rely on what fill() sets: the scores 1000 and 2000 and a best workload score
  // of 2345.
  test_documents::fill(cpu.get());
  cpu->metrics().push_back(new base::SystemMetricNode(3, "<To Be Filled By O.E.M.>"));
  static_cast<SectionNode*>(cpu->sections()[0])->workload(0)->display_name =
      "<img src=x onerror=alert(1)>";
  const std::string html = cpu->to_html();
  // Absence alone would also hold for a report that dropped the name, so the escaped form is
  // looked for as well.
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(html.find("&lt;To Be Filled By O.E.M.&gt;"), std::string::npos);
  EXPECT_NE(html.find(">1000<"), std::string::npos) << "the single-core score";
  EXPECT_NE(html.find(">2000<"), std::string::npos) << "the multi-core score";
  EXPECT_NE(html.find(text("document_title_performance", section_name(1))), std::string::npos);
  // 1000 x 100 / 2345 is 42.6, and the fraction is dropped.
  EXPECT_NE(html.find("width: 42%"), std::string::npos) << "section 1000 of best workload 2345";
  // A leftover {{ would be a template tag that was not expanded.
  EXPECT_EQ(html.find("{{"), std::string::npos);
  EXPECT_EQ(html.find("http"), std::string::npos) << "no outside fetches";
  EXPECT_NE(cpu->to_email_html().find(">2000<"), std::string::npos);

  const Owned<GPUBenchmarkDocument> gpu_owned = make<GPUBenchmarkDocument>();

  GPUBenchmarkDocument& gpu = *gpu_owned;
  // This value is what both pages have to show as OpenCL.
  gpu.gpu_api = 3;
  gpu.gpu_device_name = "Card & Co";
  gpu.sections().push_back(scored_section(10, "GPU", 4321, {4321}));
  gpu.score = 4321;
  for (const std::string& page : {gpu.to_html(), gpu.to_email_html()}) {
    EXPECT_NE(page.find("4321"), std::string::npos);
    EXPECT_NE(page.find("Card &amp; Co"), std::string::npos);
    EXPECT_NE(page.find("OpenCL"), std::string::npos);
  }

  const Owned<EnduranceBenchmarkDocument> endurance_owned = make<EnduranceBenchmarkDocument>();

  EnduranceBenchmarkDocument& endurance = *endurance_owned;
  // Only the score is set, so both pages have to render without sections.
  endurance.score = 777;
  for (const std::string& page : {endurance.to_html(), endurance.to_email_html()})
    EXPECT_NE(page.find("777"), std::string::npos);
}

}  // namespace
}  // namespace veltrix
