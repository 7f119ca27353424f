/*
 * Describes one workload result three ways: as an element table that binds element names to
 * fields, as values for a report template, and as a two-line text bar. The score and rate are read
 * as the fields hold them, while the spread of the runtimes is recomputed on each call. Working
 * set, kernels and temperatures arrive through the setters, which take over references that the
 * destructor gives back.
 */
#include "veltrix/document/workload_node.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "base/document/units.h"

namespace veltrix {

using base::kElementExcludedFromChecksum;
using base::kElementOptional;
using base::make_child_element;
using base::make_element;

namespace {

constexpr int kBarWidth = 40;

}  // namespace

// The children are held as plain base node pointers that release nothing by themselves, so a child
// member added later needs its own release here.
WorkloadNode::~WorkloadNode() {
  release_node(working_set_);
  release_nodes(&kernels_);
  release_nodes(&temperatures_);
}

const std::vector<base::ElementDescriptor>& WorkloadNode::elements() const {
  // Built on the first call and shared by every instance, which works because the entries hold
  // member pointers and not values. The element "name" is bound to display_name, since name()
  // already returns the node's own "workload".
  static const std::vector<base::ElementDescriptor> kElements = {
      make_element("name", &WorkloadNode::display_name),
      make_element("id", &WorkloadNode::id),
      make_element("units", &WorkloadNode::units),
      make_element("threads", &WorkloadNode::threads),
      make_element("score", &WorkloadNode::score),
      make_element("factory_clock", &WorkloadNode::factory_clock),
      make_element("factory_runtime", &WorkloadNode::factory_runtime),
      make_element("workload_clock", &WorkloadNode::workload_clock),
      make_element("runtime", &WorkloadNode::runtime),
      make_element("runtime_warmup", &WorkloadNode::runtime_warmup),
      make_element("runtimes", &WorkloadNode::runtimes),
      make_element("valid", &WorkloadNode::valid),
      make_element("rate", &WorkloadNode::rate),
      make_element("work", &WorkloadNode::work),
      make_child_element<WorkingSetNode>("working_set", &WorkloadNode::working_set_,
                                         kElementOptional | kElementExcludedFromChecksum),
      make_child_element<KernelNode>("kernels", &WorkloadNode::kernels_, kElementOptional),
      make_child_element<TemperatureNode>("temperatures", &WorkloadNode::temperatures_,
                                          kElementOptional),
      make_element("thermal_state", &WorkloadNode::thermal_state, kElementExcludedFromChecksum),
      make_element("optimize_runtime", &WorkloadNode::optimize_runtime,
                   kElementOptional | kElementExcludedFromChecksum),
      make_element("transfer_runtime", &WorkloadNode::transfer_runtime,
                   kElementOptional | kElementExcludedFromChecksum),
  };
  return kElements;
}

std::unique_ptr<mustache::HashMap> WorkloadNode::render_context() const {
  std::unique_ptr<mustache::HashMap> context = Node::render_context();
  context->set("graph_width", new mustache::Value<int>(graph_width));
  context->set("rate_string", new mustache::Value<std::string>(rate_text()));
  // The key is left out entirely for a nonzero valid, so a template can test for its presence.
  if (valid == 0)
    context->set("workload_error_style", new mustache::Value<std::string>("workload-error"));
  return context;
}

std::string WorkloadNode::name() const { return "workload"; }

std::string WorkloadNode::console_text(float scale) const {
  // A score of 1500 at scale 3000 gives 20 bars. A positive score at scale 0 gives infinity, cut
  // to 40, while 0 / 0 is NaN, fails the comparison below and draws none.
  const float bars = static_cast<float>(score) / scale * 40.0f;
  // Tested before the conversion: a float beyond the unsigned range (a tiny
  // scale) or NaN would make it undefined.
  const int count = bars > 0.0f ? static_cast<int>(std::min(bars, float{kBarWidth})) : 0;
  std::ostringstream out;
  out << std::right;
  out << "  " << std::setw(20) << display_name << "\n";
  // setw holds for the next output only, so each padded field sets its own; a score longer than 7
  // characters is printed whole and pushes the bar right.
  out << std::string(11, ' ') << std::setw(7) << score << " ";
  out << std::string(static_cast<size_t>(count), '|') << "\n";
  return out.str();
}

std::string WorkloadNode::rate_text() const {
  return base::format_rate(units, static_cast<float>(rate));
}

double WorkloadNode::runtime_stddev() const {
  if (runtimes.empty()) return 0.0;
  const double n = static_cast<double>(runtimes.size());
  double sum = 0.0;
  for (double runtime_value : runtimes) sum += runtime_value;
  // Taken from the list itself and not from the runtime field, so the result holds even if that
  // field is unset. Runtimes 1, 2 and 3 give mean 2, squares 2 and a deviation of sqrt(2 / 2) = 1.
  const double mean_runtime = sum / n;
  double squares = 0.0;
  for (double runtime_value : runtimes) {
    const double difference = runtime_value - mean_runtime;
    squares += difference * difference;
  }
  // One runtime gives 0 / 0: NaN, as callers print it.
  return std::sqrt(squares / (n - 1.0));
}

void WorkloadNode::set_working_set(WorkingSetNode* working_set) {
  replace_child(&working_set_, working_set);
}

void WorkloadNode::append_kernel(KernelNode* kernel) { append_child(&kernels_, kernel); }

void WorkloadNode::append_temperature(TemperatureNode* temperature) {
  append_child(&temperatures_, temperature);
}

}  // namespace veltrix
