// Benchmark documents through their JSON, binary and XML forms: round
// trips, what the checksum protects, and the edges of each form.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "veltrix/document/document_builders.h"
#include "veltrix/document/document_factory.h"
#include "veltrix/document/endurance_benchmark_document.h"
#include "veltrix/document/gpu_benchmark_document.h"

namespace veltrix {
namespace {

using test_documents::fill;
using test_documents::full_cpu_document;
using test_documents::full_endurance_document;
using test_documents::full_gpu_document;
using test_documents::full_workload;

// Needs a document with at least one section holding a workload, since neither index is checked.
// The cast relies on the section list holding SectionNode objects, as `fill` pushes them. The
// pointer is used only while the document is still held.
WorkloadNode* first_workload(BenchmarkDocument* document) {
  return static_cast<SectionNode*>(document->sections()[0])->workload(0);
}

// The document's JSON after `edit` changed its tree, as the same writer
// would have written it.
std::string edited_json(const std::string& text, const std::function<void(json_t*)>& edit) {
  json_error_t error;
  json_t* root = json_loads(text.c_str(), 0, &error);
  // A non-fatal check, because gtest's ASSERT macros return without a value and cannot be used in
  // a function that returns a string.
  EXPECT_NE(root, nullptr) << error.text;
  edit(root);
  // Keeping the key order means the text differs from the input only where `edit` touched the
  // tree, so a changed verdict comes from the edit.
  char* dumped = json_dumps(root, JSON_INDENT(2) | JSON_PRESERVE_ORDER);
  std::string result(dumped);
  // json_dumps hands over a malloc'd buffer, so it is copied into `result` first and then given
  // back with free, not delete.
  std::free(dumped);
  json_decref(root);
  return result;
}

// Both overloads return borrowed references that live as long as the root, so callers must not
// decref them. Jansson answers null for a missing key, a bad index or a null parent, so a chain of
// calls ends in null instead of crashing.
json_t* at(json_t* value, const char* key) { return json_object_get(value, key); }
json_t* at(json_t* value, size_t index) { return json_array_get(value, index); }
json_t* first_workload_json(json_t* root) {
  // The index is spelled size_t{0} because a bare 0 converts equally well to a null `const char*`
  // and to size_t, which makes the call to `at` ambiguous.
  return at(at(at(at(root, "sections"), size_t{0}), "workloads"), size_t{0});
}

// Each kind is written, read back and written again. Comparing the second text with the first
// catches any value that was lost, reordered or rounded on the way, without listing the fields one
// by one.
TEST(DocumentEncodingTest, EveryKindRoundTripsThroughJSONAndBinary) {
  GPUBenchmarkDocument* gpu = full_gpu_document();
  EnduranceBenchmarkDocument* endurance = full_endurance_document();

  // The casts give the braced list a single element type. Three different pointer types would not
  // deduce one.
  for (BenchmarkDocument* document :
       {static_cast<BenchmarkDocument*>(full_cpu_document()),
        static_cast<BenchmarkDocument*>(gpu), static_cast<BenchmarkDocument*>(endurance)}) {
    SCOPED_TRACE(document->document_type());
    const std::string json = document->to_json();
    BenchmarkDocument* from_json = document_from_json(json);
    ASSERT_NE(from_json, nullptr);
    // The checksum is recomputed from what was read, so this fails if a covered value did not
    // survive, even where the two texts agree.
    EXPECT_TRUE(from_json->checksum_valid());
    EXPECT_EQ(from_json->to_json(), json);

    const std::string pickle = document->to_pickle();
    BenchmarkDocument* from_pickle = document_from_pickle(pickle);
    ASSERT_NE(from_pickle, nullptr);
    EXPECT_TRUE(from_pickle->checksum_valid());
    EXPECT_EQ(from_pickle->to_pickle(), pickle);
    // The binary copy is also written as JSON and XML, which shows that the binary form lost
    // nothing the other two forms carry.
    EXPECT_EQ(from_pickle->to_json(), json);
    EXPECT_EQ(from_pickle->to_xml(), document->to_xml());

    from_json->release();
    from_pickle->release();
    document->release();
  }
}

// Each case edits one value in a fresh parse of the same stored text and states whether the
// checksum still matches. Changed integers and texts break it. Real numbers, the temperature map
// and the whole working set may change freely.
TEST(DocumentEncodingTest, ChecksumCoversIntegersAndTextsOnly) {
  CPUBenchmarkDocument* document = full_cpu_document();
  const std::string json = document->to_json();
  document->release();
  struct Case {
    const char* what;
    std::function<void(json_t*)> edit;
    bool valid;
  };
  // json_object_set_new takes over the reference to the new value and replaces the one under
  // `key`, so nothing needs a decref here.
  const auto set_integer = [](json_t* object, const char* key, json_int_t value) {
    json_object_set_new(object, key, json_integer(value));
  };
  // Stores a JSON real, keeping the value's type the same as the writer's, so the case tests a
  // changed value and not a changed type.
  const auto set_real = [](json_t* object, const char* key, double value) {
    json_object_set_new(object, key, json_real(value));
  };
  const Case cases[] = {
      {"nothing", [](json_t*) {}, true},
      {"score", [&](json_t* r) { set_integer(r, "score", 1001); }, false},
      {"multicore_score", [&](json_t* r) { set_integer(r, "multicore_score", 1); }, false},
      {"a workload's work", [&](json_t* r) { set_integer(first_workload_json(r), "work", 1); },
       false},
      {"a workload's threads",
       [&](json_t* r) { set_integer(first_workload_json(r), "threads", 8); }, false},
      {"a kernel size",
       [&](json_t* r) {
         // The sizes go from 16, 16, 1 to 32, 16, 1. This shows that integers inside a list of a
         // nested child are covered too.
         json_array_set_new(at(at(at(first_workload_json(r), "kernels"), size_t{0}), "size"), 0,
                            json_integer(32));
       },
       false},
      {"a metric text",
       [&](json_t* r) {
         json_object_set_new(at(at(r, "metrics"), size_t{0}), "value", json_string("Model Y"));
       },
       false},
      {"the browser address",
       [&](json_t* r) { json_object_set_new(at(r, "browser"), "url", json_string("x")); }, false},
      {"the browser removed", [&](json_t* r) { json_object_del(r, "browser"); }, false},
      {"an option", [&](json_t* r) { set_integer(at(r, "options"), "iterations", 1); }, false},
      {"the runtime", [&](json_t* r) { set_real(r, "runtime", 1.0); }, true},
      {"a workload's rate", [&](json_t* r) { set_real(first_workload_json(r), "rate", 1.0); }, true},
      {"a runtime of the list",
       [&](json_t* r) {
         // The first runtime goes from 0.1 to 9.0. A list of reals is left out just as a single
         // real is.
         json_array_set_new(at(first_workload_json(r), "runtimes"), 0, json_real(9.0));
       },
       true},
      {"the thermal state",
       [&](json_t* r) { set_real(first_workload_json(r), "thermal_state", 1.0); }, true},
      {"a temperature",
       [&](json_t* r) {
         // The package temperature goes from 55 to 99. The number is an integer, but it sits in a
         // map, and maps are not counted.
         set_integer(at(at(at(first_workload_json(r), "temperatures"), size_t{0}), "temperatures"),
                     "package", 99);
       },
       true},
      {"a working-set value (the whole child is excluded)",
       [&](json_t* r) { set_integer(at(first_workload_json(r), "working_set"), "minimum", 1); },
       true},
      {"the stored checksum", [&](json_t* r) {
         // Here the content is untouched and the stored value is wrong, so the comparison must
         // fail from the other side.
         json_object_set_new(r, "checksum", json_string("0"));
       }, false},
  };
  for (const Case& c : cases) {
    BenchmarkDocument* decoded = document_from_json(edited_json(json, c.edit));
    // A wrong checksum does not stop decoding: every edited text must still give a document, and
    // the mismatch shows only in `checksum_valid`.
    ASSERT_NE(decoded, nullptr) << c.what;
    EXPECT_EQ(decoded->checksum_valid(), c.valid) << c.what;
    decoded->release();
  }
}

TEST(DocumentEncodingTest, ValuesJSONCannotHoldCostNothingElse) {
  // A genuine run can hold an infinite rate and a working set of one
  // sample (no stddev): the writer leaves those keys out, and everything
  // after them must still be read for the result to verify.
  CPUBenchmarkDocument* document = full_cpu_document();
  WorkloadNode* workload = first_workload(document);
  workload->rate = std::numeric_limits<double>::infinity();
  // The list now has four items, three finite ones from the builder and this one. Three are
  // expected in the text and after reading.
  workload->runtimes.push_back(std::numeric_limits<double>::infinity());
  workload->working_set()->set_samples({4096});
  document->update_checksum();
  const std::string json = document->to_json();
  // Called for its parsing alone: the checks run inside the callback and the returned text is
  // dropped.
  edited_json(json, [](json_t* root) {
    json_t* written = first_workload_json(root);
    EXPECT_EQ(at(written, "rate"), nullptr);
    EXPECT_EQ(json_array_size(at(written, "runtimes")), 3u);
    EXPECT_EQ(at(at(written, "working_set"), "stddev"), nullptr);
  });
  document->release();

  BenchmarkDocument* decoded = document_from_json(json);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->checksum_valid());
  WorkloadNode* read = first_workload(decoded);
  // The absent key leaves the new node's 0.0 in place.
  EXPECT_EQ(read->rate, 0.0);
  EXPECT_EQ(read->runtimes.size(), 3u);  // the infinite item is dropped
  // `work` comes after `rate` in the element order, so reading it proves that the absent key did
  // not end the workload early. The value is also beyond the 32-bit range, so a narrowed read
  // would show up.
  EXPECT_EQ(read->work, 5000000000);
  // The kernels follow the working set in the element order, so they show that reading goes on
  // after a child with an absent key.
  EXPECT_EQ(read->kernels().size(), 1u);
  ASSERT_NE(read->working_set(), nullptr);
  EXPECT_EQ(read->working_set()->minimum, 4096);
  EXPECT_EQ(read->working_set()->stddev, 0.0);
  EXPECT_EQ(read->working_set()->sizes, std::vector<int64_t>{4096});
  decoded->release();
}

// Covers absent, null and unwritable values in turn. What happens depends on where the value sits:
// a bad text in the document itself stops the load, while one in a workload costs that text and
// the checksum match.
TEST(DocumentEncodingTest, JSONEdges) {
  CPUBenchmarkDocument* document = full_cpu_document();
  const std::string json = document->to_json();
  document->release();

  // No browser: the key is absent and the document still loads.
  auto* plain = new CPUBenchmarkDocument();
  // An empty document needs its checksum stored as well, or the `checksum_valid` check after
  // reading would have nothing to match.
  plain->update_checksum();
  const std::string plain_json = plain->to_json();
  EXPECT_EQ(plain_json.find("\"browser\""), std::string::npos);
  // An empty list is still written, as [], unlike an absent child node, whose key is left out.
  EXPECT_NE(plain_json.find("\"sections\": []"), std::string::npos);
  plain->release();
  BenchmarkDocument* decoded = document_from_json(plain_json);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->checksum_valid());
  EXPECT_EQ(decoded->browser(), nullptr);
  EXPECT_TRUE(decoded->sections().empty());
  decoded->release();

  // A null browser still gives an (empty) browser node.
  decoded = document_from_json(
      edited_json(json, [](json_t* r) { json_object_set_new(r, "browser", json_null()); }));
  ASSERT_NE(decoded, nullptr);
  // The key's presence is what creates the node. With the key absent, as in the case above,
  // `browser` stays null.
  ASSERT_NE(decoded->browser(), nullptr);
  EXPECT_EQ(decoded->browser()->url(), "");
  decoded->release();

  // A text of a required document element that is not UTF-8 is not
  // written, and the document cannot be read back.
  document = full_cpu_document();
  // The byte 0xff cannot occur in UTF-8, so Jansson refuses to make a string from it.
  document->set_system_uuid("\xff");
  // The decoder reports on stderr. Capturing keeps that out of the test log and lets the message
  // be checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(document_from_json(document->to_json()), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("JSONEncoder::decode()"),
            std::string::npos);
  document->release();

  // The same in a workload: the workload keeps its default name, its later
  // values are read, and the checksum no longer matches.
  document = full_cpu_document();
  first_workload(document)->display_name = "\xff";
  // The checksum is stored while the name is still the byte 0xff. The reader ends up with an empty
  // name, so the recomputed checksum differs.
  document->update_checksum();
  decoded = document_from_json(document->to_json());
  ASSERT_NE(decoded, nullptr);
  EXPECT_FALSE(decoded->checksum_valid());
  EXPECT_EQ(first_workload(decoded)->display_name, "");
  EXPECT_EQ(first_workload(decoded)->work, 5000000000);
  decoded->release();
  document->release();

  // A missing type names no document class.
  testing::internal::CaptureStderr();
  EXPECT_EQ(document_from_json(
                edited_json(json, [](json_t* r) { json_object_del(r, "document_type"); })),
            nullptr);
  // The absent type reaches the factory as -1, which matches no class, so the load gives null.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("factory() failed with type '-1'"),
            std::string::npos);
}

TEST(DocumentEncodingTest, BinaryEndMarkerAloneKeepsTheConstructorsChildren) {
  // Room for a header of three 32-bit integers, filled in by the memcpy below.
  std::string bytes(12, '\0');
  // The first integer is the payload length: 4, for the four marker bytes appended next. It must
  // agree with what follows.
  const int32_t header[] = {4, 7, 0};
  std::memcpy(bytes.data(), header, sizeof header);
  // The explicit length is needed because the marker contains zero bytes. Built from the bare
  // literal, the string would stop after the first byte.
  bytes += std::string("\xff\x00\x00\x00", 4);
  BenchmarkDocument* document = document_from_pickle(bytes);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->document_type(), 0);
  // The payload names no platform, so this node can only come from the constructor, as does the
  // version text below.
  EXPECT_NE(document->platform(), nullptr);
  EXPECT_EQ(document->version(), "Veltrix 7.0.0");
  EXPECT_FALSE(document->checksum_valid());
  document->release();
}

TEST(DocumentEncodingTest, XMLOfADocument) {
  CPUBenchmarkDocument* document = full_cpu_document();
  std::string xml = document->to_xml();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // that does not scan the whole text.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"?>\n<veltrix>\n<date>2024-05-06 07:08:09 +0000</date>\n"
                      "<document_type>0</document_type>\n",
                      0),
            0u)
      << xml;
  EXPECT_NE(xml.find("<browser>\n<url>https://results.example.invalid/v7/cpu/1</url>\n"
                     "</browser>\n"),
            std::string::npos);
  // Six significant digits where JSON keeps seventeen.
  EXPECT_NE(xml.find("<runtime>123.457</runtime>\n"), std::string::npos);
  // The pattern stops at the last digit that was set, so further digits printed by the writer do
  // not fail the check.
  EXPECT_NE(document->to_json().find("\"runtime\": 123.456789"), std::string::npos);
  // The closing tag is ten characters plus the newline, hence the last 11.
  EXPECT_EQ(xml.substr(xml.size() - 11), "</veltrix>\n");
  document->release();

  auto* plain = new CPUBenchmarkDocument();
  xml = plain->to_xml();
  EXPECT_EQ(xml.find("<browser>"), std::string::npos);
  // An empty list keeps its opening and closing tags, while the absent browser leaves no trace.
  EXPECT_NE(xml.find("<sections>\n</sections>\n"), std::string::npos);
  plain->release();
}

// There is no expected result per input: a load may give null or a document, and the test passes
// if the process survives. Every position is tried, so a run covers each length and each payload
// byte of a full document.
TEST(DocumentEncodingTest, DamagedRecordsAndTextsNeverCrash) {
  CPUBenchmarkDocument* document = full_cpu_document();
  const std::string pickle = document->to_pickle();
  const std::string json = document->to_json();
  document->release();
  const auto load = [](BenchmarkDocument* loaded) {
    if (loaded != nullptr) {
      loaded->to_json();  // whatever was read can be written again
      loaded->release();
    }
  };
  testing::internal::CaptureStderr();
  for (size_t length = 0; length < pickle.size(); ++length) {
    // Cut short, and cut short with the header made to agree.
    std::string cut = pickle.substr(0, length);
    load(document_from_pickle(cut));
    if (length >= 12) {
      // At length 20 the payload is 8 bytes. Writing that into the first four bytes gets the cut
      // record past a plain length comparison, so the reader meets the end of the data in the
      // middle of an element.
      const auto payload = static_cast<uint32_t>(length - 12);
      std::memcpy(cut.data(), &payload, sizeof payload);
      load(document_from_pickle(cut));
    }
  }
  // Starting at 12 leaves the header intact, so the damage lands in the payload.
  for (size_t i = 12; i < pickle.size(); ++i) {
    // Alternately a large and a zero byte: counts and tags turn huge,
    // negative or short.
    std::string damaged = pickle;
    // Byte 12 becomes 0xff, byte 13 becomes 0 and so on, one changed byte per copy.
    damaged[i] = i % 2 == 0 ? '\xff' : '\x00';
    load(document_from_pickle(damaged));
  }
  for (size_t length = 0; length < json.size(); length += 7)
    load(document_from_json(json.substr(0, length)));
  // The messages are dropped, but the capture must be ended, since gtest allows one stderr capture
  // at a time.
  testing::internal::GetCapturedStderr();
}

TEST(DocumentEncodingTest, DocumentFromFileReadsEveryByte) {
  CPUBenchmarkDocument* document = full_cpu_document();
  const std::string path = testing::TempDir() + "document_encoding_test.json";
  {
    // Binary mode keeps newlines as written. The enclosing block closes the stream, which flushes
    // the file before it is read.
    std::ofstream out(path, std::ios::binary);
    out << document->to_json() << "\n";  // as a save writes it
  }
  BenchmarkDocument* loaded = document_from_file(path);
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->checksum_valid());
  loaded->release();
  document->release();
  std::remove(path.c_str());

  testing::internal::CaptureStderr();
  // The file was removed just above. A path that cannot be read gives null and a parse message,
  // with no exception to catch.
  EXPECT_EQ(document_from_file(path), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("json_loads(): "), std::string::npos);
}

}  // namespace
}  // namespace veltrix
