// The benchmark documents: schemas, the header after construction, the
// kinds' paths, templates and score columns, descriptions, child ownership.
#include "veltrix/document/benchmark_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>

#include "base/build_information.h"
#include "support/element_schema.h"
#include "veltrix/document/cpu_benchmark_document.h"
#include "veltrix/document/document_builders.h"
#include "veltrix/document/document_factory.h"
#include "veltrix/document/endurance_benchmark_document.h"
#include "veltrix/document/gpu_benchmark_document.h"

namespace veltrix {
namespace {

using test_documents::section;

// In the form describe_schema produces: name, colon and number, with ">" and the child's element
// name for entries that hold elements. The text is compared whole, so the order of its 23 entries
// counts too.
const std::string kBaseSchema =
    "date:5 document_type:1 document_version:1 branch:5 browser:12o>browser build:1 "
    "checksum:5x commit:5 options:12o>options platform:12o>platform "
    "processor_frequency:12o>processor_frequency runtime:4 system_uuid:5 clock:4 uuid:5 "
    "version:5 metrics:10>metric multicore_score:1 processor_status:12o>processor_status "
    "score:1 valid:1 sections:10>section complete_benchmark:1";

TEST(BenchmarkDocumentTest, FactoryMakesEachKindWithItsSchema) {
  struct Case {
    int32_t type;
    std::string schema;
    size_t rows;
  };
  // The other kinds append to the base schema: five GPU entries make 23 + 5 = 28 rows, and the
  // iterations entry makes 24.
  const Case cases[] = {
      {0, kBaseSchema, 23},
      {1,
       kBaseSchema + " gpu_api:1 gpu_platform_id:1 gpu_device_id:1 gpu_platform_name:5 "
                     "gpu_device_name:5",
       28},
      {7, kBaseSchema + " iterations:10>iteration", 24},
  };
  for (const Case& c : cases) {
    BenchmarkDocument* document = make_document(c.type);
    ASSERT_NE(document, nullptr) << c.type;
    EXPECT_EQ(document->document_type(), c.type);
    EXPECT_EQ(document->name(), "veltrix");
    EXPECT_EQ(document->elements().size(), c.rows);
    // Compares the addresses from two calls, so elements() has to return a reference to the same
    // table each time.
    EXPECT_EQ(&document->elements(), &document->elements()) << "built once";
    EXPECT_EQ(test_support::describe_schema(*document), c.schema);
    // A document starts with one reference, which belongs to the caller of make_document.
    document->release();
  }
  // Numbers on either side of the known types and in the gap between 1 and 7 give null, not a
  // default document.
  for (int32_t type : {-1, 2, 3, 8}) EXPECT_EQ(make_document(type), nullptr) << type;

  // A new endurance document has no iterations to inspect, so the node's schema is checked on one
  // made directly.
  auto* iteration = new EnduranceIterationNode();
  EXPECT_EQ(test_support::describe_schema(*iteration), "score:1 workloads:10>workload");
  iteration->release();
}

TEST(BenchmarkDocumentTest, NewDocumentHoldsBuildFactsAndZeros) {
  const base::BuildInformation& build = base::build_information();
  auto* document = new CPUBenchmarkDocument();
  EXPECT_EQ(document->document_version(), 7);
  EXPECT_EQ(document->version(), "Veltrix 7.0.0");
  EXPECT_EQ(document->build(), build.build_number);
  // branch and commit have no getters: they lead the checksum text after
  // date, type and version.
  EXPECT_EQ(document->checksum_text().rfind("07" + build.branch, 0), 0u);
  // The text starts with "07" because date is empty, document_type is 0 and document_version is 7.
  // For the commit only its presence is checked, not its position.
  EXPECT_NE(document->checksum_text().find(build.commit), std::string::npos);
  EXPECT_EQ(document->score, 0);
  EXPECT_EQ(document->multicore_score, 0);
  EXPECT_EQ(document->valid, 0);
  EXPECT_EQ(document->complete_benchmark, 0);
  EXPECT_EQ(document->date, "");
  EXPECT_TRUE(document->sections().empty());
  EXPECT_EQ(document->options(), nullptr);
  EXPECT_EQ(document->processor_frequency(), nullptr);
  EXPECT_EQ(document->processor_status(), nullptr);
  EXPECT_EQ(document->browser(), nullptr);
  // Of the child nodes checked here, platform alone exists from the start; the others are null
  // until they are set.
  EXPECT_NE(document->platform(), nullptr);
  EXPECT_TRUE(document->checksum_valid());
  // The key is the build's commit id, so the build has to know it in full: 40 lower-case hex
  // digits.
  EXPECT_TRUE(std::regex_match(document->checksum_key(), std::regex("[0-9a-f]{40}")));
  EXPECT_EQ(document->checksum_key(), base::build_commit());
  document->release();

  auto* gpu = new GPUBenchmarkDocument();
  // The GPU numbers start at -1, not at zero like the scores; score_kind gives column 0 for an api
  // of -1.
  EXPECT_EQ(gpu->gpu_api, -1);
  EXPECT_EQ(gpu->gpu_platform_id, -1);
  EXPECT_EQ(gpu->gpu_device_id, -1);
  EXPECT_EQ(gpu->gpu_platform_name, "");
  gpu->release();
}

TEST(BenchmarkDocumentTest, KindsHaveTheirPathsTemplatesAndScoreColumns) {
  struct Case {
    int32_t type;
    const char* path;
    const char* kind;
  };
  const Case cases[] = {{0, "/v7/cpu/", "cpu"}, {1, "/v7/gpu/", "gpu"},
                        {7, "/v7/endurance/", "endurance"}};
  // The host is taken from one kind and compared with the others, so the test shows that they
  // agree without spelling it out. The check for emptiness keeps equal empty strings from passing.
  BenchmarkDocument* cpu = make_document(0);
  const std::string host = cpu->result_host();
  cpu->release();
  EXPECT_FALSE(host.empty());
  for (const Case& c : cases) {
    BenchmarkDocument* document = make_document(c.type);
    EXPECT_EQ(document->result_path(), c.path);
    EXPECT_EQ(document->result_host(), host);
    // No archive is loaded here: the lookups name the template they want.
    const std::string kind = c.kind;
    // The lambdas capture document by reference, so they have to run before its release at the end
    // of this round.
    const std::pair<std::function<void()>, std::string> lookups[] = {
        {[&] { document->html_template(); }, "html/" + kind + "-benchmark.html.mustache"},
        {[&] { document->email_template(); }, "html/" + kind + "-benchmark-email.html.mustache"},
    };
    for (const auto& [lookup, asset] : lookups) {
      // What the failed lookup prints is captured and dropped; the exception text alone is
      // compared. The capture ends after the try block, so it is closed whether or not the lookup
      // throws, as the next round needs.
      testing::internal::CaptureStderr();
      try {
        lookup();
        ADD_FAILURE() << asset << " found";
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to find asset \"" + asset + "\"");
      }
      testing::internal::GetCapturedStderr();
    }
    document->release();
  }
}

TEST(BenchmarkDocumentTest, ScoreKindMapsChartKindsToColumns) {
  auto* cpu = new CPUBenchmarkDocument();
  auto* endurance = new EnduranceBenchmarkDocument();
  // The casts give both list entries the same type, without which the loop's list could not be
  // deduced.
  for (BenchmarkDocument* document : {static_cast<BenchmarkDocument*>(cpu),
                                      static_cast<BenchmarkDocument*>(endurance)}) {
    EXPECT_EQ(document->score_kind(0), 0);
    EXPECT_EQ(document->score_kind(1), 1);
    EXPECT_EQ(document->score_kind(2), 2);
    // A chart kind without a column of its own falls back to column 0.
    EXPECT_EQ(document->score_kind(3), 0);
  }
  cpu->release();
  endurance->release();

  // Pairs of gpu_api and expected column. For chart kind 0 the API picks the column: api 6 gives 6
  // and api 2 gives 4, clear of the columns 0 to 2 used by the other kinds. Numbers not mapped,
  // such as 4, give 0, and so does chart kind 1 with each of these APIs.
  const std::pair<int32_t, int32_t> apis[] = {{1, 3}, {2, 4}, {3, 5}, {6, 6}, {-1, 0}, {4, 0}};
  for (const auto& [api, column] : apis) {
    auto* gpu = new GPUBenchmarkDocument();
    gpu->gpu_api = api;
    EXPECT_EQ(gpu->score_kind(0), column) << api;
    EXPECT_EQ(gpu->score_kind(1), 0) << api;
    gpu->release();
  }
}

TEST(BenchmarkDocumentTest, DescriptionFollowsKindAndValidity) {
  // No message table is loaded here, so each text reads as its key.
  const std::string invalid = "document_description_invalid_benchmark_suffix";
  struct Case {
    int32_t type;
    int32_t valid;
    std::string description;
  };
  // The suffix is appended directly when valid is 0. Type 7 has no text of its own and reads the
  // same whether valid or not.
  const Case cases[] = {
      {0, 1, "document_description_cpu_benchmark"},
      {0, 0, "document_description_cpu_benchmark" + invalid},
      {1, 1, "document_description_gpu_benchmark"},
      {1, 0, "document_description_gpu_benchmark" + invalid},
      {7, 0, "document_description_unknown"},
      {7, 1, "document_description_unknown"},
  };
  for (const Case& c : cases) {
    BenchmarkDocument* document = make_document(c.type);
    // Set after construction, so description() has to look at valid when it is called.
    document->valid = c.valid;
    EXPECT_EQ(document->description(), c.description) << c.type << "/" << c.valid;
    document->release();
  }
}

TEST(BenchmarkDocumentTest, DatedTitleIsModelDescriptionAndLocalTime) {
  auto* document = new CPUBenchmarkDocument();
  document->valid = 1;
  // Without a metric 5 the model is empty but the space after it remains, hence the leading space.
  // The time is checked by its digits only, since it varies by run and time zone.
  EXPECT_TRUE(std::regex_match(document->dated_title(),
                               std::regex(" document_description_cpu_benchmark" +
                                          std::string(" - \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:"
                                                      "\\d\\dvx7"))))
      << document->dated_title();
  // Metric 5 supplies the model name that starts the title.
  document->metrics().push_back(new base::SystemMetricNode(5, "Model X"));
  EXPECT_EQ(document->dated_title().rfind("Model X document_description_cpu_benchmark - ", 0), 0u)
      << document->dated_title();
  document->release();
}

TEST(BenchmarkDocumentTest, MetricAndSectionLookups) {
  auto* document = new CPUBenchmarkDocument();
  // A missing metric reads as an empty string or 0, not as an error.
  EXPECT_EQ(document->metric_value(5), "");
  EXPECT_EQ(document->metric_ivalue(5), 0);
  // Two metrics share the number 12, and the first one added must win: 8, not 9. The int64_t
  // braces choose the constructor for integers.
  auto* first = new base::SystemMetricNode(12, int64_t{8}, 1);
  document->metrics().push_back(first);
  document->metrics().push_back(new base::SystemMetricNode(12, int64_t{9}, 1));
  EXPECT_EQ(document->metric_value(12), "8");
  EXPECT_EQ(document->metric_ivalue(12), 8);

  // Both sections have the number 1, so section_score(1) must return the first one's 111. A number
  // that no section has gives 0.
  document->sections().push_back(section(1, {101}));
  document->sections().push_back(section(1, {102}));
  static_cast<SectionNode*>(document->sections()[0])->score = 111;
  static_cast<SectionNode*>(document->sections()[1])->score = 222;
  EXPECT_EQ(document->section_score(1), 111);
  EXPECT_EQ(document->section_score(2), 0);
  document->release();
}

TEST(BenchmarkDocumentTest, SettersAndDestructorReleaseChildrenOnce) {
  auto* document = new CPUBenchmarkDocument();
  auto* a = new OptionsNode();
  auto* b = new OptionsNode();
  auto* frequency = new ProcessorFrequencyNode();
  auto* status = new ProcessorStatusNode();
  SectionNode* one = section(1, {101});
  SectionNode* two = section(2, {101});
  auto* workload = static_cast<WorkloadNode*>(one->workloads()[0]);
  // The test's own references, to watch the counts.
  for (base::Node* node : std::initializer_list<base::Node*>{a, b, frequency, status, one, two,
                                                             workload})
    node->add_ref();

  // The setter takes over the reference from construction without adding one. a has 2 with the
  // test's own; replacing it with b releases the document's share and leaves 1.
  document->set_options(a);
  document->set_options(b);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(document->options(), b);
  document->set_processor_frequency(frequency);
  document->set_processor_status(status);
  document->sections().push_back(one);
  document->sections().push_back(two);
  document->release();
  // A count of 2 would mean a child was not released, and one below 1 that it was released twice.
  // workload has to come last: its section is still held by the test, and releasing that section
  // earlier in this loop is what drops workload from 2 to 1.
  for (base::Node* node : std::initializer_list<base::Node*>{a, b, frequency, status, one, two,
                                                             workload}) {
    EXPECT_EQ(node->refcount, 1);
    node->release();
  }
}

TEST(BenchmarkDocumentTest, GPURenderContextNamesTheApiOnlyWithSections) {
  auto* document = new GPUBenchmarkDocument();
  // A known API is set first, so the missing name below can only come from the lack of sections.
  document->gpu_api = 6;
  EXPECT_EQ(document->render_context()->get("gpu_api_name"), nullptr);
  document->sections().push_back(section(10, {302}));
  const auto context = document->render_context();
  // Fatal when null, since the next line dereferences the entry.
  ASSERT_NE(context->get("gpu_api_name"), nullptr);
  EXPECT_EQ(context->get("gpu_api_name")->str(), "Vulkan");
  EXPECT_EQ(context->get("gpu_api")->str(), "6");
  // An API without a name (a loaded document may hold any number) is
  // refused with a text that names the field, not the map's "map::at".
  for (int32_t api : {-1, 0, 99}) {
    SCOPED_TRACE(api);
    // The section added above is still there, so the name is looked up for each of these numbers.
    document->gpu_api = api;
    try {
      document->render_context();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("gpu_api"), std::string::npos) << e.what();
    }
  }
  document->release();
}

}  // namespace
}  // namespace veltrix
