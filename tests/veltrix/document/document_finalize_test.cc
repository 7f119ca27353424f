// Finalisation of each document kind: section scores, the document score,
// validity and completeness.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "veltrix/check_exception.h"
#include "veltrix/document/cpu_benchmark_document.h"
#include "veltrix/document/document_builders.h"
#include "veltrix/document/endurance_benchmark_document.h"
#include "veltrix/document/gpu_benchmark_document.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

using test_documents::section;
using test_documents::workload;

// Takes the set by value, so the catalogue sets shared by all cases stay unchanged.
std::set<int> with(std::set<int> ids, int extra) {
  ids.insert(extra);
  return ids;
}
// Erasing an absent identifier does nothing, so `missing` must be in the set or the case would
// test the full section instead.
std::set<int> without(std::set<int> ids, int missing) {
  ids.erase(missing);
  return ids;
}

// The cases fill this by position: {1, 0, 1000, 4000} means valid, not complete, score 1000 and
// multi-core score 4000.
struct Outcome {
  int32_t valid;
  int32_t complete;
  int32_t score;
  int32_t multicore_score;
};

void expect_outcome(const BenchmarkDocument& document, const Outcome& expected, const char* what) {
  EXPECT_EQ(document.valid, expected.valid) << what;
  EXPECT_EQ(document.complete_benchmark, expected.complete) << what;
  EXPECT_EQ(document.score, expected.score) << what;
  EXPECT_EQ(document.multicore_score, expected.multicore_score) << what;
}

// Completeness asks for sections 1 and 2 with exactly the catalogue's workloads, so one too many
// fails just like one too few. Validity is separate: it follows the workloads' own flags, and a
// short document can still be valid.
TEST(DocumentFinalizeTest, CPUDocumentIsCompleteWithBothFullSections) {
  const std::set<int> single = section_workload_ids(1);
  const std::set<int> multi = section_workload_ids(2);
  // The cases are built from the catalogue itself, so these counts catch a catalogue change that
  // would otherwise move the expectations along with it.
  ASSERT_EQ(single.size(), 16u);
  ASSERT_EQ(multi.size(), 8u);
  struct Case {
    const char* what;
    std::function<void(BenchmarkDocument*)> fill;
    Outcome expected;
  };
  const Case cases[] = {
      {"both sections, every catalogue workload",
       [&](BenchmarkDocument* d) {
         d->sections().push_back(section(1, single, 1000));
         d->sections().push_back(section(2, multi, 4000));
       },
       {1, 1, 1000, 4000}},
      {"section 2 left out",
       [&](BenchmarkDocument* d) { d->sections().push_back(section(1, single, 1000)); },
       {1, 0, 1000, 0}},
      {"an extra workload in section 1",
       [&](BenchmarkDocument* d) {
         // This makes 17 workloads instead of 16. They all score 1000, so the section score stays
         // put and only completeness changes.
         d->sections().push_back(section(1, with(single, 301), 1000));
         d->sections().push_back(section(2, multi, 4000));
       },
       {1, 0, 1000, 4000}},
      {"a workload missing from section 2",
       [&](BenchmarkDocument* d) {
         d->sections().push_back(section(1, single, 1000));
         // Seven scores of 4000 still have a geometric mean of 4000, so the gap shows in
         // completeness and not in the score.
         d->sections().push_back(section(2, without(multi, 101), 4000));
       },
       {1, 0, 1000, 4000}},
      {"sections in reverse order",
       [&](BenchmarkDocument* d) {
         // Scores are looked up by section identifier, not by position, so swapping the sections
         // changes nothing.
         d->sections().push_back(section(2, multi, 4000));
         d->sections().push_back(section(1, single, 1000));
       },
       {1, 1, 1000, 4000}},
      {"no sections", [](BenchmarkDocument*) {}, {1, 0, 0, 0}},
      {"an invalid workload: invalid but complete",
       [&](BenchmarkDocument* d) {
         d->sections().push_back(section(1, single, 1000));
         SectionNode* node = section(2, without(multi, 101), 4000);
         // Puts workload 101 back with score 0 and marked invalid. All eight identifiers are
         // present again, so the document stays complete.
         node->append_workload(workload(101, 0, /*valid=*/0));
         d->sections().push_back(node);
       },
       // The 0 counts as 1 in the geometric mean: 4000^(7/8).
       {0, 1, 1000, 1418}},
  };
  for (const Case& c : cases) {
    // A fresh document per case, because `finalize` writes its results into the document.
    auto* document = new CPUBenchmarkDocument();
    c.fill(document);
    document->finalize();
    expect_outcome(*document, c.expected, c.what);
    document->release();
  }
}

TEST(DocumentFinalizeTest, UnsupportedSectionThrowsAndKeepsTheScores) {
  auto* document = new CPUBenchmarkDocument();
  // Values that finalisation would not produce here, so any write to either score shows up.
  document->score = 5;
  document->multicore_score = 6;
  document->sections().push_back(section(1, {101}, 100));
  // The CPU document does not accept section 4. It comes second, so section 1 has been scored by
  // the time the exception is thrown.
  document->sections().push_back(section(4, {101}, 100));
  testing::internal::CaptureStderr();
  EXPECT_THROW(document->finalize(), veltrix::CheckException);
  testing::internal::GetCapturedStderr();
  // The document scores change only when every section was accepted. Section scores are not rolled
  // back, as the check on section 1 shows.
  EXPECT_EQ(document->score, 5);
  EXPECT_EQ(document->multicore_score, 6);
  EXPECT_EQ(document->section_score(1), 100) << "scored before the failure";
  document->release();
}

TEST(DocumentFinalizeTest, GPUDocumentScoresItsFirstSection) {
  const std::set<int> gpu = section_workload_ids(10);
  ASSERT_EQ(gpu.size(), 11u);
  struct Case {
    const char* what;
    std::function<void(BenchmarkDocument*)> fill;
    Outcome expected;
  };
  const Case cases[] = {
      // Kept as it is: nothing ran, yet the document reads complete.
      {"no sections", [](BenchmarkDocument*) {}, {1, 1, 0, 9}},
      {"every GPU workload",
       [&](BenchmarkDocument* d) { d->sections().push_back(section(10, gpu, 50000)); },
       {1, 1, 50000, 9}},
      {"a workload missing",
       [&](BenchmarkDocument* d) {
         // Ten of the eleven workloads remain, all with the same score, so only completeness
         // drops.
         d->sections().push_back(section(10, without(gpu, 302), 50000));
       },
       {1, 0, 50000, 9}},
      {"two sections: the first one's score",
       [&](BenchmarkDocument* d) {
         // Different scores tell the rules apart: the first section gives 100, while a mean of the
         // two would give 200.
         d->sections().push_back(section(10, gpu, 100));
         d->sections().push_back(section(10, gpu, 400));
       },
       {1, 1, 100, 9}},
  };
  for (const Case& c : cases) {
    auto* document = new GPUBenchmarkDocument();
    document->multicore_score = 9;  // never touched
    c.fill(document);
    document->finalize();
    expect_outcome(*document, c.expected, c.what);
    document->release();
  }
}

TEST(DocumentFinalizeTest, EnduranceScoreIsTheGeometricMeanOfIterations) {
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* what;
    std::vector<int32_t> stored;                 // iteration scores, no workloads
    std::vector<std::vector<int32_t>> workloads; // per extra iteration
    int32_t score;
  };
  // The root of 100 times 400 is 200, and of -4 times -9 is 6, but -4 times 1 has no real root and
  // gives 0. In the last case the iterations score 1000 and 1, and the root, 31.6, rounds up to
  // 32. A zero iteration score makes the result 0, while a zero workload score counts as 1.
  const Case cases[] = {
      {"two stored scores", {100, 400}, {}, 200},
      {"no iterations", {}, {}, 1},
      {"an iteration of score 0", {100, 0}, {}, 0},
      {"a negative product is no number", {-4, 1}, {}, 0},
      {"two negative scores", {-4, -9}, {}, 6},
      {"saturated", {kMax, kMax, kMax}, {}, kMax},
      {"scored from its workloads", {}, {{100, 10000}, {0, 1}}, 32},  // 1000 and 1
  };
  for (const Case& c : cases) {
    auto* document = new EnduranceBenchmarkDocument();
    for (int32_t stored : c.stored) {
      auto* iteration = new EnduranceIterationNode();
      // With no workloads to score, `finalize` keeps this stored value.
      iteration->score = stored;
      document->iterations().push_back(iteration);
    }
    for (const std::vector<int32_t>& scores : c.workloads) {
      auto* iteration = new EnduranceIterationNode();
      // All workloads share identifier 105, which is harmless here: the score uses their values
      // and needs no distinct identifiers.
      for (int32_t score : scores) iteration->append_workload(workload(105, score));
      document->iterations().push_back(iteration);
    }
    // The expected outcome repeats this 9, so the test fails if an endurance document starts
    // writing the multi-core score.
    document->multicore_score = 9;
    document->finalize();
    expect_outcome(*document, {1, 1, c.score, 9}, c.what);
    document->release();
  }
}

}  // namespace
}  // namespace veltrix
