// Section scores, validity, template values and ownership of workloads.
#include "veltrix/document/section_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/string_table.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

// Builds sections from bare ids and scores and checks what scoring, rendering and reference
// counting make of them. The section id picks the scoring rule: in these cases 1, 2, 3 and 10 take
// the geometric mean, 20 and 30 keep the stored score, and 4 throws. Rendering shows the stored
// fields, so compute_score() has to run before render_context() for a computed score to appear. A
// section takes over the reference its creator held on a workload and gives it up when it is
// destroyed.
WorkloadNode* workload(int32_t id, int32_t score, int32_t valid = 1) {
  auto* node = new WorkloadNode();
  node->id = id;
  node->score = score;
  node->valid = valid;
  return node;
}

// Workload ids count up from 101 in the order of the scores. The caller holds the only reference
// to the section and ends with release(), which also lets go of the workloads.
SectionNode* section(int32_t id, const std::vector<int32_t>& scores) {
  auto* node = new SectionNode();
  node->id = id;
  for (size_t i = 0; i < scores.size(); ++i)
    node->append_workload(workload(static_cast<int32_t>(101 + i), scores[i]));
  return node;
}

// That 2.88 becomes 3 rules out truncation, and that 2.449 becomes 2 rules out rounding up.
TEST(SectionNodeTest, ScoreIsRoundedGeometricMeanOfScoresAtLeastOne) {
  struct Case {
    int32_t id;
    std::vector<int32_t> scores;
    int32_t stored;    // score before compute_score
    int32_t expected;
  };
  // In the saturated case forty factors near 2^31 multiply to about 2^1240, beyond the limit of a
  // double just below 2^1024.
  const Case cases[] = {
      {1, {1000, 4000}, 0, 2000},
      {1, {0, 100}, 0, 10},         // 0 counts as 1
      {2, {2, 3, 4}, 0, 3},         // cube root of 24 is 2.88
      {2, {1, 1, 8}, 0, 2},
      {1, {2, 3}, 0, 2},            // 2.449
      {1, {3, 4}, 0, 3},            // 3.464
      {1, {0, 0}, 0, 1},
      {1, {-50, 4}, 0, 2},          // negative scores count as 1 too
      {1, {12345}, 0, 12345},
      {3, {9, 16}, 0, 12},          // endurance: the same mean
      {10, {100, 10000}, 0, 1000},  // GPU compute: the same mean
      {1, {2147483647, 2147483647}, 0, 2147483647},
      // The product overflows to infinity: saturated, not undefined.
      {1, std::vector<int32_t>(40, 2147483647), 0, 2147483647},
      {1, {}, 55, 55},              // no workloads: unchanged
      {20, {1000, 4000}, 777, 777}, // AI: unchanged
      {30, {1000, 4000}, 777, 777}, // GenAI: unchanged
  };
  for (const Case& c : cases) {
    SectionNode* node = section(c.id, c.scores);
    // The stored score survives only where no mean is formed: 55 and 777 have to come through the
    // call unchanged, while the zeros have to be replaced.
    node->score = c.stored;
    node->compute_score();
    EXPECT_EQ(node->score, c.expected)
        << "section " << c.id << ", " << c.scores.size() << " scores";
    EXPECT_EQ(node->valid, 1) << "section " << c.id;
    node->release();
  }
}

TEST(SectionNodeTest, OneInvalidWorkloadMakesTheSectionInvalid) {
  // Section 1 computes its score and section 20 keeps it, yet both take their validity from the
  // workloads.
  for (int32_t id : {1, 20}) {
    SectionNode* node = section(id, {1000});
    node->append_workload(workload(102, 0, /*valid=*/0));
    node->compute_score();
    EXPECT_EQ(node->valid, 0) << id;
    const std::unique_ptr<mustache::HashMap> context = node->render_context();
    ASSERT_NE(context->get("section_error_style"), nullptr) << id;
    EXPECT_EQ(context->get("section_error_style")->str(), "workload-error");
    node->release();
  }
}

TEST(SectionNodeTest, UnsupportedSectionThrowsAndChangesNothing) {
  SectionNode* node = section(4, {1000, 4000});
  // The workloads are valid, so a pass that went ahead would store 1 in valid and a new score.
  // Starting from 5 and 0 makes any write before the exception visible.
  node->score = 5;
  node->valid = 0;
  EXPECT_THROW(node->compute_score(), CheckException);
  EXPECT_EQ(node->score, 5);
  EXPECT_EQ(node->valid, 0);
  node->release();
}

TEST(SectionNodeTest, RenderContextAddsSectionTexts) {
  SectionNode* node = section(1, {1000, 4000});
  node->display_name = section_name(1);
  node->graph_width = 80;
  // The root of 1000 x 4000 is 2000, the score expected below; the graph width is passed through
  // as set.
  node->compute_score();
  const std::unique_ptr<mustache::HashMap> context = node->render_context();
  const base::StringTable* strings = base::StringTable::instance();
  EXPECT_EQ(context->get("name")->str(), section_name(1));
  EXPECT_EQ(context->get("score")->str(), "2000");
  EXPECT_EQ(context->get("valid")->str(), "1");
  EXPECT_EQ(context->get("graph_width")->str(), "80");
  EXPECT_EQ(context->get("section_error_style"), nullptr);
  EXPECT_EQ(context->get("section_title")->str(),
            strings->get_string("document_title_performance", section_name(1), "", "", ""));
  EXPECT_EQ(context->get("score_title")->str(),
            strings->get_string("document_section_score", section_name(1), "", "", ""));
  EXPECT_EQ(context->get("description")->str(), section_description(1));
  const auto* workloads = static_cast<const mustache::Array*>(context->get("workloads"));
  ASSERT_EQ(workloads->size(), 2u);
  // Each workload contributes its own extra values.
  EXPECT_NE(static_cast<const mustache::HashMap*>(workloads->at(0))->get("rate_string"), nullptr);
  node->release();
}

TEST(SectionNodeTest, SectionWithoutCatalogueEntryHasEmptyTexts) {
  EXPECT_EQ(section_name(20), "");
  EXPECT_EQ(section_description(20), "");
  // Asked a second time to check that a miss leaves nothing behind that would change the next
  // answer.
  EXPECT_EQ(section_name(20), "");
  EXPECT_NE(section_name(1), "");
}

TEST(SectionNodeTest, WorkloadIdsHoldsEachIdOnce) {
  auto* node = new SectionNode();
  node->append_workload(workload(202, 1));
  node->append_workload(workload(101, 1));
  node->append_workload(workload(202, 1));
  EXPECT_EQ(node->workload_ids(), (std::set<int32_t>{101, 202}));
  node->release();
}

TEST(SectionNodeTest, DestroyingTheSectionReleasesItsWorkloads) {
  auto* node = new SectionNode();
  WorkloadNode* first = workload(101, 1);
  WorkloadNode* second = workload(102, 1);
  // The extra references keep both workloads alive past the section, so refcount can still be
  // read. A count goes from 1 to 2 here, stays at 2 when append_workload() takes over the
  // creator's reference, and is back at 1 once the section is gone.
  first->add_ref();
  second->add_ref();
  node->append_workload(first);
  node->append_workload(second);
  node->release();
  EXPECT_EQ(first->refcount, 1);
  EXPECT_EQ(second->refcount, 1);
  first->release();
  second->release();
}

}  // namespace
}  // namespace veltrix
