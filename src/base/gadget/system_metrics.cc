/*
 * Turns the current system object into a table of numbered metrics and lists the processor's
 * instruction sets under numbers of their own. The first query takes a snapshot of the system's
 * answers under a mutex, and later queries read it without locking until reset_system_metrics
 * discards it. Each row holds a number and its display text; rows for some unknown values are left
 * out, so a lookup can fail. The instruction set metrics stay outside the snapshot: they are
 * gathered anew on each call from a map of query functions.
 */
#include "base/gadget/system_metrics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "base/cpu_features.h"
#include "base/gadget/metric_format.h"
#include "base/gadget/system.h"

namespace base {

namespace {
// Decided by the build target and not by a run-time probe, so it can sit in the query map beside
// the detection functions.
bool has_neon() {
#if defined(__aarch64__)
  return true;
#else
  return false;
#endif
}
}  // namespace

// This order is the order of the gathered rows and of the words in the summary. An identifier
// added here needs an entry in the names map and in the query map passed to the gatherer, since
// both are read with at(), which throws std::out_of_range for a missing key.
const std::vector<int32_t> instruction_set_metric_ids = {
    21026, 21032, 21033, 21044, 21051, 21057, 21060, 21061, 21133, 21144, 21145, 21157,
    21158, 21159, 21169, 21171, 21215, 21217, 21260, 22001, 22003, 22005, 22006, 22010,
    22020, 22022, 22045, 22055, 22069, 23002, 23019, 23020, 23021, 23030,
};

// Holds the functions and not their results, so nothing is detected until
// gather_instruction_set_metrics calls them. A caller can pass another map there, provided that it
// covers every listed identifier.
const std::map<int32_t, std::function<bool()>> instruction_set_queries = {
    {21026, has_sse2},        {21032, has_sse3},          {21033, has_pclmul},
    {21044, has_x86_fma},     {21051, has_sse41},         {21057, has_aesni},
    {21060, has_avx},         {21061, has_f16c},          {21133, has_avx2},
    {21144, has_avx512f},     {21145, has_avx512dq},      {21157, has_shani},
    {21158, has_avx512bw},    {21159, has_avx512vl},      {21169, has_vaes256},
    {21171, has_avx512vnni},  {21215, has_avx512fp16},    {21217, has_amxint8},
    {21260, has_avxvnni},     {22001, has_neon},  // every Arm core has it
    {22003, has_armv8_aes},   {22005, has_armv8_sha1},    {22006, has_armv8_sha2},
    {22010, has_armv8_fp16},  {22020, has_armv8_dotprod}, {22022, has_armv8_sve},
    {22045, has_armv8_i8mm},  {22055, has_armv8_sme},     {22069, has_armv8_sme2},
    {23002, has_riscv_v},     {23019, has_riscv_zvkb},    {23020, has_riscv_zvkg},
    {23021, has_riscv_zvkned}, {23030, has_riscv_zvfh},
};

// Also names identifiers that the list above does not have, such as 22009 and 22033; the gatherer
// goes by the list and does not look these up.
const std::map<int32_t, std::string> instruction_set_names = {
    {21026, "sse2"},        {21032, "sse3"},        {21033, "pclmul"},
    {21044, "fma3"},        {21051, "sse41"},       {21057, "aesni"},
    {21060, "avx"},         {21061, "f16c"},        {21133, "avx2"},
    {21144, "avx512-f"},    {21145, "avx512-dq"},   {21157, "shani"},
    {21158, "avx512-bw"},   {21159, "avx512-vl"},   {21169, "vaes"},
    {21171, "avx512-vnni"}, {21215, "avx512-fp16"}, {21217, "amx-int8"},
    {21260, "avx-vnni"},    {22001, "neon"},        {22003, "aes"},
    {22005, "sha1"},        {22006, "sha2"},        {22009, "fp16"},
    {22010, "neon-fp16"},   {22020, "neon-dotprod"}, {22022, "sve"},
    {22033, "sve2"},        {22045, "i8mm"},        {22055, "sme"},
    {22058, "sme-i8i32"},   {22061, "sme-f32f32"},  {22069, "sme2"},
    {23002, "rvv"},         {23019, "zvkb"},        {23020, "zvkg"},
    {23021, "zvkned"},      {23030, "zvfh"},
};

namespace {

using MetricTable = std::map<int32_t, MetricValue>;

// Written only under g_build_mutex while g_built is false; read freely once
// g_built is true.
MetricTable g_metrics;
// Tells readers that g_metrics is complete. It is atomic because fixed_metrics tests it before
// taking the mutex.
std::atomic<bool> g_built{false};
std::mutex g_build_mutex;

// Text rows carry the number 0, so system_metric_ivalue cannot tell them from an absent row. A
// second row with the same identifier would replace the first.
void put_text(MetricTable& table, int32_t id, std::string text) {
  table[id] = MetricValue{0, std::move(text)};
}

void put_number(MetricTable& table, int32_t id, int64_t number, MetricFormat kind) {
  table[id] = MetricValue{number, format_metric_value(number, kind)};
}

// A skipped row is absent and not zero: system_metric returns false for it, and the other two
// lookups give "" and 0.
void put_nonzero(MetricTable& table, int32_t id, int64_t number, MetricFormat kind) {
  if (number != 0) put_number(table, id, number, kind);
}

// Halves away from zero; below zero (no reading is -1) and NaN give 0.
int64_t rounded_thermal_state(float state) {
  // NaN fails every ordered comparison and so takes the 0 branch; a test written as `state < 0`
  // would let it through to llround, whose result for NaN is unspecified. A state of 2.5 gives 3,
  // and 2.4 gives 2.
  return state >= 0.0f ? static_cast<int64_t>(std::llround(state)) : 0;
}

// The snapshot of `system`, row by row in a fixed order.
MetricTable metrics_of(const BaseSystem& system) {
  // The map sorts by identifier, so the sequence below decides only the order in which the
  // system's methods are called, not the order of the rows.
  MetricTable table;
  put_text(table, 1, system.platform());
  put_text(table, 2, system.compiler());
  put_text(table, 88, system.compiler_name());
  put_text(table, 3, system.os_name());
  put_text(table, 74, system.os_release_id());
  put_text(table, 90, system.kernel());
  put_text(table, 5, system.model());
  put_text(table, 6, system.motherboard());
  put_text(table, 9, system.processor_name());
  put_text(table, 8, system.processor_brand());
  put_text(table, 7, system.processor_id());
  put_text(table, 30, system.memory_type());
  put_number(table, 14, system.processor_count(), kMetricFormatInteger);
  put_number(table, 13, system.core_count(), kMetricFormatInteger);
  put_number(table, 12, system.thread_count(), kMetricFormatInteger);
  // Asked once so that both frequency rows describe the same reading. The megahertz row drops the
  // remainder: 2,899,999,000 Hz gives 2899.
  const uint64_t frequency = system.processor_frequency();
  put_number(table, 15, static_cast<int64_t>(frequency), kMetricFormatHertz);
  put_number(table, 89, static_cast<int64_t>(frequency / 1000000), kMetricFormatMegahertz);
  put_nonzero(table, 92, static_cast<int64_t>(system.numa_node_count()), kMetricFormatInteger);
  put_number(table, 17, system.l1i_cache_size(), kMetricFormatBytes);
  put_number(table, 19, system.l1d_cache_size(), kMetricFormatBytes);
  put_number(table, 21, system.l2_cache_size(), kMetricFormatBytes);
  put_number(table, 23, system.l3_cache_size(), kMetricFormatBytes);
  put_number(table, 25, system.l4_cache_size(), kMetricFormatBytes);
  put_number(table, 18, system.l1i_cache_count(), kMetricFormatInteger);
  put_number(table, 20, system.l1d_cache_count(), kMetricFormatInteger);
  put_number(table, 22, system.l2_cache_count(), kMetricFormatInteger);
  put_number(table, 24, system.l3_cache_count(), kMetricFormatInteger);
  put_number(table, 26, system.l4_cache_count(), kMetricFormatInteger);
  put_number(table, 27, static_cast<int64_t>(system.bus_frequency()), kMetricFormatHertz);
  put_number(table, 29, static_cast<int64_t>(system.memory_size()), kMetricFormatBytes);
  put_nonzero(table, 87, static_cast<int64_t>(system.memory_transfer_rate()),
              kMetricFormatMegatransfers);
  put_nonzero(table, 75, static_cast<int64_t>(system.memory_clock_frequency()),
              kMetricFormatMegahertz);

  const uint64_t clusters = system.cluster_count();
  put_number(table, 45, static_cast<int64_t>(clusters), kMetricFormatInteger);
  // Identifiers exist for four clusters only; any other count lists none.
  if (clusters >= 1 && clusters <= 4) {
    // The cast is in range because the count is at most 4 here. Each cluster has two blocks of
    // identifiers, one in steps of 5 and one in steps of 6: cluster 0 uses 46 to 49 with 93 and
    // 94, and cluster 3 uses 61 to 64 with 111 and 112. More clusters would need new identifiers,
    // since a fifth would start at 66 and 117, and 117 is taken below.
    for (int32_t c = static_cast<int32_t>(clusters) - 1; c >= 0; --c) {
      put_text(table, 46 + 5 * c, system.cluster_description(c));
      put_nonzero(table, 48 + 5 * c, static_cast<int64_t>(system.cluster_minimum_frequency(c)),
                  kMetricFormatHertz);
      put_nonzero(table, 49 + 5 * c, static_cast<int64_t>(system.cluster_maximum_frequency(c)),
                  kMetricFormatHertz);
      put_number(table, 47 + 5 * c, static_cast<int64_t>(system.cluster_cores(c)),
                 kMetricFormatInteger);
      put_number(table, 93 + 6 * c, static_cast<int64_t>(system.cluster_threads(c)),
                 kMetricFormatInteger);
      put_number(table, 94 + 6 * c, static_cast<int64_t>(system.cluster_performance_level(c)),
                 kMetricFormatHexadecimal);
    }
  }

  const std::vector<std::string> gpus = system.gpu_names();
  // Names go to identifiers 34 to 37; a fifth and later GPU is left out.
  for (size_t i = 0; i < std::min<size_t>(gpus.size(), 4); ++i)
    put_text(table, 34 + static_cast<int32_t>(i), gpus[i]);
  put_nonzero(table, 91, static_cast<int64_t>(system.gpu_core_count()), kMetricFormatInteger);
  put_number(table, 117, system.platform_flag() ? 1 : 0, kMetricFormatBoolean);
  put_text(table, 122, system.host_name());
  // The default reading of -1 becomes 0, so this row is present even when there is no reading.
  put_number(table, 123, rounded_thermal_state(system.thermal_state()), kMetricFormatInteger);
  return table;
}

// Fills the table from the current system object and marks it built. The
// caller holds g_build_mutex.
void build_system_metrics() {
  // The system's methods run while the mutex is held and g_built is still false. An override that
  // queried a metric, or called set_current_system, would try to lock the same non-recursive mutex
  // again. The flag is set last, with release order, so a thread that sees it true also sees the
  // finished table.
  g_metrics = metrics_of(*current_system());
  g_built.store(true, std::memory_order_release);
}

// Double-checked locking: the acquire load pairs with the release store of the build, and once the
// table is built a query costs no lock. The second test catches a thread that waited while another
// one built the table; relaxed order is enough there because the mutex already orders the two.
const MetricTable& fixed_metrics() {
  if (!g_built.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_build_mutex);
    if (!g_built.load(std::memory_order_relaxed)) build_system_metrics();
  }
  return g_metrics;
}

// The pointer leads into g_metrics and is valid only until the table is cleared, so the functions
// below copy what they need and do not hand it out.
const MetricValue* find_metric(int32_t id) {
  const MetricTable& table = fixed_metrics();
  const auto found = table.find(id);
  return found == table.end() ? nullptr : &found->second;
}

}  // namespace

// When the identifier has no row, `out` keeps its previous contents, so the result has to be
// checked before `out` is used.
bool system_metric(int32_t id, MetricValue& out) {
  const MetricValue* metric = find_metric(id);
  if (!metric) return false;
  out.ivalue = metric->ivalue;
  out.value = metric->value;
  return true;
}

std::string system_metric_value(int32_t id) {
  const MetricValue* metric = find_metric(id);
  return metric ? metric->value : std::string();
}

// An absent row, a text row and a true zero all give 0; system_metric tells an absent row from the
// others.
int64_t system_metric_ivalue(int32_t id) {
  const MetricValue* metric = find_metric(id);
  return metric ? metric->ivalue : 0;
}

// The mutex keeps a reset from overlapping a build, but readers of a finished table do not take
// it, so no query may be running during the call. Nothing is rebuilt here; the next query does
// that.
void reset_system_metrics() {
  std::lock_guard<std::mutex> lock(g_build_mutex);
  g_built.store(false, std::memory_order_release);
  g_metrics.clear();
}

// Returns one row per listed identifier, present or not, and then the summary row. If only 21026
// and 21060 are present, both have the number 1, the others 0, and the summary reads "sse2 avx".
std::vector<std::pair<int32_t, MetricValue>> gather_instruction_set_metrics(
    const std::map<int32_t, std::function<bool()>>& queries) {
  std::vector<std::pair<int32_t, MetricValue>> metrics;
  // The extra place is for the summary row.
  metrics.reserve(instruction_set_metric_ids.size() + 1);
  std::string summary;
  for (const int32_t id : instruction_set_metric_ids) {
    const int64_t present = queries.at(id)() ? 1 : 0;
    metrics.emplace_back(id,
                         MetricValue{present, format_metric_value(present, kMetricFormatBoolean)});
    if (present) {
      // The blank goes before each word but the first, so the summary has none at either end and
      // is "" when nothing is present.
      if (!summary.empty()) summary += ' ';
      summary += instruction_set_names.at(id);
    }
  }
  metrics.emplace_back(kInstructionSetSummaryMetric, MetricValue{0, std::move(summary)});
  return metrics;
}

}  // namespace base
