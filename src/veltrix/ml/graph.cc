/*
 * Resolves graph-local handles to tensors held by the network, works out an order in which the
 * nodes can run, and re-batches, dumps and compares the tensors. A handle goes through slot() to a
 * network index and from there to the tensor, so a tensor can be replaced in the network while its
 * handles stay valid. build_dependencies has to run before compute_execution_order, which starts
 * at heads_ and follows successors_; ensure_execution_order calls them in that sequence. Both work
 * on local containers and store their results only after their checks have passed.
 */
#include "veltrix/ml/graph.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>

#include "base/json.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/network.h"

namespace ml {

Graph::Graph(Network* network, const std::string& name) : name_(name), network_(network) {}

Graph::~Graph() = default;

// The handle is the position in tensors_, so entries must not be removed or reordered. Each handle
// holds one reference on its network tensor, which share_tensor gives back when it points the
// handle elsewhere.
int Graph::add_tensor(std::unique_ptr<Tensor> tensor) {
  tensors_.push_back(network_->add_tensor(std::move(tensor)));
  network_->reference_tensor(tensors_.back());
  return static_cast<int>(tensors_.size() - 1);
}

int Graph::add_tensor(const std::string& name, std::unique_ptr<Tensor> tensor) {
  const int handle = add_tensor(std::move(tensor));
  tensor_names_[name] = handle;
  return handle;
}

int Graph::add_tensor(const std::vector<int>& shape, bool aux_flag) {
  return add_tensor(std::make_unique<Tensor>(shape, aux_flag, kTensorF32));
}

size_t Graph::slot(int handle) const {
  // Handles come from model data; one out of range must not index past the
  // list.
  ML_CHECK(handle >= 0 && static_cast<size_t>(handle) < tensors_.size());
  return static_cast<size_t>(handle);
}

Tensor* Graph::tensor(int handle) const { return network_->tensor(tensors_[slot(handle)]); }

Tensor* Graph::tensor(const std::string& name) const { return tensor(handle(name)); }

int Graph::handle(const std::string& name) const {
  auto found = tensor_names_.find(name);
  ML_CHECK(found != tensor_names_.end());
  return found->second;
}

std::vector<Tensor*> Graph::tensors(const std::vector<int>& handles) const {
  std::vector<Tensor*> result;
  result.reserve(handles.size());
  for (int handle : handles) result.push_back(tensor(handle));
  return result;
}

void Graph::replace_tensor(int handle, std::unique_ptr<Tensor> replacement) {
  network_->replace_tensor(tensors_[slot(handle)], std::move(replacement));
}

void Graph::replace_tensor(const std::string& name, std::unique_ptr<Tensor> replacement) {
  replace_tensor(handle(name), std::move(replacement));
}

void Graph::share_tensor(int handle, Graph* other, int other_handle) {
  const int old_index = tensors_[slot(handle)];
  // The index is stored as it stands and later looked up through this graph's own network_, so
  // both graphs must belong to the same network.
  const int new_index = other->tensors_[other->slot(other_handle)];
  if (old_index == new_index) return;
  // The slot() call above has already checked the handle, so it can index directly here.
  tensors_[handle] = new_index;
  network_->reference_tensor(new_index);
  // Binding a handle a second time must not destroy the tensor the first
  // binding borrowed, nor one that another graph has been bound to.
  network_->release_tensor(old_index);
}

void Graph::share_tensor(int handle, const std::string& name, Graph* other) {
  share_tensor(handle, other, other->handle(name));
}

Tensor* Graph::input(size_t index) const {
  ML_CHECK(index < inputs_.size());
  return tensor(inputs_[index]);
}

Tensor* Graph::output(size_t index) const {
  ML_CHECK(index < outputs_.size());
  return tensor(outputs_[index]);
}

// With inputs {4, 7} and outputs {9, 7, 4} the result is {2, 1}: handle 4 sits at output position
// 2 and handle 7 at position 1.
std::vector<int> Graph::identity_output_positions() const {
  std::vector<int> positions;
  for (int handle : inputs_) {
    auto found = std::find(outputs_.begin(), outputs_.end(), handle);
    if (found != outputs_.end()) positions.push_back(static_cast<int>(found - outputs_.begin()));
  }
  return positions;
}

void Graph::build_dependencies() {
  if (!successors_.empty()) return;
  // Ordered by handle, so the checks and heads below follow ascending
  // handles; handles outside the graph cannot index anything here.
  std::map<int, std::set<int>> producers;
  std::map<int, std::set<int>> consumers;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const int node = static_cast<int>(i);
    // A negative handle stands for no tensor; entered in the maps, it could link nodes that have
    // nothing to do with each other. The sets record a node once even if it reads the same tensor
    // twice.
    for (int handle : nodes_[i]->inputs())
      if (handle >= 0) consumers[handle].insert(node);
    for (int handle : nodes_[i]->outputs())
      if (handle >= 0) producers[handle].insert(node);
  }
  // Tests for an empty set as well as a missing entry, because the producers[handle] lookup below
  // inserts empty sets for tensors that no node writes.
  auto has_producer = [&producers](int handle) {
    auto found = producers.find(handle);
    return found != producers.end() && !found->second.empty();
  };
  std::set<int> heads;
  std::unordered_map<int, std::set<int>> successors;
  // Makes successors_ non-empty for any graph with nodes, even one without a single edge, which is
  // what the guard at the top relies on.
  for (size_t i = 0; i < nodes_.size(); ++i) successors[static_cast<int>(i)];
  // Gathered separately because the operator[] lookups in the loop add entries to both maps.
  std::set<int> handles;
  for (const auto& entry : producers) handles.insert(entry.first);
  for (const auto& entry : consumers) handles.insert(entry.first);
  for (int handle : handles) {
    const std::set<int>& tails = producers[handle];
    ML_CHECK(tails.size() <= 1);
    const std::set<int>& readers = consumers[handle];
    // A tensor without a producer is a graph input or a constant, and reading one does not make a
    // node a head. If node 0 reads tensor 0 and writes 1, and node 1 reads tensors 1 and 2, then
    // tensor 2 leads here for node 1, but tensor 1 has a producer, so only node 0 is a head.
    if (tails.empty()) {
      for (int reader : readers) {
        const std::vector<int>& inputs = nodes_[reader]->inputs();
        if (std::none_of(inputs.begin(), inputs.end(),
                         [&](int input) { return input >= 0 && has_producer(input); }))
          heads.insert(reader);
      }
    } else {
      successors[*tails.begin()].insert(readers.begin(), readers.end());
    }
  }
  heads_ = std::move(heads);
  successors_ = std::move(successors);
}

// A node is listed once all its successors are, and the list is then reversed. For edges 0→1, 0→2,
// 1→3 and 2→3 the walk finishes 3, 1, 2, 0, which gives the order 0, 2, 1, 3.
void Graph::compute_execution_order() {
  if (!execution_order_.empty()) return;
  const size_t num_nodes = nodes_.size();
  std::vector<int> order(num_nodes, -1);
  std::vector<bool> visited(num_nodes, false);
  std::deque<int> stack;
  // Marking every head visited up front skips nothing, since a head reads no produced tensor and
  // so is nobody's successor. The highest head is on top and finishes first, so after the reversal
  // the lowest comes first.
  for (int head : heads_) {
    stack.push_back(head);
    visited[head] = true;
  }
  size_t node_idx = 0;
  while (!stack.empty()) {
    // The node stays on the stack while it has unvisited successors and is looked at again after
    // each of them finishes.
    const int top = stack.back();
    int next = -1;
    auto found = successors_.find(top);
    if (found != successors_.end()) {
      for (int successor : found->second) {
        if (!visited[successor]) {
          next = successor;
          break;
        }
      }
    }
    if (next >= 0) {
      visited[next] = true;
      stack.push_back(next);
    } else {
      stack.pop_back();
      order[node_idx++] = top;
    }
  }
  // Must precede the loops below: an unreached node leaves −1 entries in order, which would index
  // outside position.
  ML_CHECK(node_idx == num_nodes);
  std::reverse(order.begin(), order.end());
  // The walk alone reaches a cycle through one of its nodes and lists it as
  // if it were ordered; its nodes would then read outputs not yet written.
  std::vector<size_t> position(num_nodes);
  // Inverts the order: {2, 0, 1} gives position {1, 2, 0}. An edge from a node to itself also
  // fails the strict comparison that follows.
  for (size_t p = 0; p < num_nodes; ++p) position[order[p]] = p;
  for (const auto& [node, successors] : successors_)
    for (int successor : successors) ML_CHECK(position[successor] > position[node]);
  execution_order_ = std::move(order);
}

void Graph::ensure_execution_order() {
  if (!execution_order_.empty()) return;
  build_dependencies();
  compute_execution_order();
}

int Graph::batch_size() const {
  for (const auto& node : nodes_) {
    if (node->kind() == kNodePack || node->kind() == kNodeStridedSlice) continue;
    // The first node past the filter decides the result; later nodes are not tried when it has no
    // usable input 0.
    if (node->inputs().empty() || node->inputs()[0] < 0) return -1;
    const std::vector<int>& shape = tensor(node->inputs()[0])->shape();
    return shape.empty() ? -1 : shape[0];
  }
  return -1;
}

void Graph::set_batch_size(int batch) {
  // Replacements made after the memory layout would have no memory.
  ML_CHECK(!network_->is_ready());
  const int old_batch_size = batch_size();
  // A set, because one node's output is often the next node's input and must be replaced only
  // once.
  std::set<int> handles;
  for (const auto& node : nodes_) {
    const NodeKind kind = node->kind();
    if (kind == kNodePack || kind == kNodeStridedSlice) continue;
    if (!node->inputs().empty() && node->inputs()[0] >= 0) handles.insert(node->inputs()[0]);
    if (kind != kNodeShape && !node->outputs().empty() && node->outputs()[0] >= 0)
      handles.insert(node->outputs()[0]);
  }
  // Build every replacement first, so a failed check or allocation leaves
  // the graph as it was.
  std::vector<std::pair<int, std::unique_ptr<Tensor>>> replacements;
  for (int handle : handles) {
    const Tensor* old = tensor(handle);
    std::vector<int> shape = old->shape();
    ML_CHECK(!shape.empty());
    ML_CHECK(shape[0] == old_batch_size);
    // Going from batch 1 to 4 turns {1, 64, 64, 3} into {4, 64, 64, 3}. No element data is copied
    // into the replacement.
    shape[0] = batch;
    auto replacement = std::make_unique<Tensor>(shape, old->name(), old->aux_flag(),
                                                old->is_constant(), old->type(),
                                                old->quantization());
    if (old->memory_type() == kMemoryOwned) replacement->allocate();
    replacements.emplace_back(handle, std::move(replacement));
  }
  // Tensor pointers fetched earlier for these handles are invalid after this and must be fetched
  // again.
  for (auto& [handle, replacement] : replacements) replace_tensor(handle, std::move(replacement));
}

namespace {

// Only floats, int32 and booleans are dumped, and only from memory that
// exists.
void check_dumpable(const Tensor* tensor) {
  const TensorType type = tensor->type();
  if (type != kTensorF32 && type != kTensorI32 && type != kTensorB) ML_CHECK(false);
  ML_CHECK(tensor->elements() == 0 || tensor->data() != nullptr);
}

// JSON has no NaN or infinity: those are written as null.
json::Value float_value(float value) {
  if (!std::isfinite(value)) return json::Value::adopt(json_null());
  return json::Value(static_cast<double>(value));
}

// The tensor's elements as JSON values: reals for floats, integers for
// int32 and booleans.
json::Value tensor_data(const Tensor* tensor) {
  check_dumpable(tensor);
  const TensorType type = tensor->type();
  // One flat array in storage order whatever the rank; save_tensors writes the shape beside it.
  json::Value data = json::Value::array();
  for (int32_t i = 0; i < tensor->elements(); ++i) {
    if (type == kTensorF32)
      data.append(float_value(tensor->data<float>()[i]));
    else if (type == kTensorI32)
      data.append(json::Value(tensor->data<int32_t>()[i]));
    else
      data.append(json::Value(static_cast<int>(tensor->data<uint8_t>()[i])));
  }
  return data;
}

// Element i of a tensor of one of the dumped types, in single precision.
float element_value(const Tensor* tensor, int32_t i) {
  switch (tensor->type()) {
    case kTensorF32:
      return tensor->data<float>()[i];
    case kTensorI32:
      // Integers beyond 2^24 in magnitude may round here: 16777217 is compared as 16777216.
      return static_cast<float>(tensor->data<int32_t>()[i]);
    // Only booleans are expected here, since compare_tensors runs check_dumpable before reading
    // elements.
    default:
      return static_cast<float>(tensor->data<uint8_t>()[i]);
  }
}

}  // namespace

bool Graph::save_tensors(const std::string& path) const {
  json::Value root = json::Value::object();
  for (size_t handle = 0; handle < tensors_.size(); ++handle) {
    const Tensor* current = tensor(static_cast<int>(handle));
    json::Value entry = json::Value::object();
    entry.set_value("name", json::Value(current->name()));
    json::Value shape = json::Value::array();
    for (int dim : current->shape()) shape.append(json::Value(dim));
    entry.set_value("shape", shape);
    entry.set_value("data", tensor_data(current));
    // Keyed by handle rather than name, as names may repeat; compare_tensors looks members up by
    // the same key.
    root.set_value(std::to_string(handle), entry);
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << root.dump();
  // Closing flushes the buffered text, so a write error that shows up only then is still seen by
  // the test below.
  file.close();
  return !file.fail();
}

std::vector<int> Graph::compare_tensors(const std::string& path, float tolerance) const {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {-1};
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const json::Value root = json::parse(text);
  std::vector<int> mismatches;
  for (size_t handle = 0; handle < tensors_.size(); ++handle) {
    const json::Value member = root[std::to_string(handle)];
    if (member.empty()) continue;
    const Tensor* current = tensor(static_cast<int>(handle));
    if (current->is_constant()) continue;
    check_dumpable(current);
    const json::Value data = member["data"];
    // A length mismatch settles the result and keeps the loop from running, so data is never
    // indexed past its end.
    bool differs = data.size() != static_cast<size_t>(current->elements());
    for (int32_t i = 0; !differs && i < current->elements(); ++i) {
      const json::Value value = data[static_cast<size_t>(i)];
      // Integers are accepted beside reals because int32 and boolean tensors are saved that way.
      // With tolerance 0.01, a saved 1.5 matches 1.505 but not 1.52. The test is a negated <= so
      // that a NaN, for which every comparison is false, counts as a difference.
      const json_type kind = value.type();
      // A null (a value that was not finite) matches nothing.
      differs = (kind != JSON_REAL && kind != JSON_INTEGER) ||
                !(std::fabs(value.get<float>() - element_value(current, i)) <= tolerance);
    }
    if (differs) mismatches.push_back(static_cast<int>(handle));
  }
  return mismatches;
}

}  // namespace ml
