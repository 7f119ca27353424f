#include "veltrix/ml/network.h"

#include <algorithm>
#include <list>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <unordered_map>

#include "base/memory.h"

namespace ml {

namespace {

// Planner buffers are this many times their block's size: deliberate slack
// that costs seven block sizes of memory per block.
constexpr size_t kBlockSlack = 8;

// The free block an output of `bytes` takes; removes it from `free_blocks`.
// Blocks are numbered in creation order; a new one is made when none is
// free.
template <typename Block>
int choose_block(std::list<int>& free_blocks, std::vector<Block>& blocks, size_t bytes) {
  if (free_blocks.empty()) {
    blocks.emplace_back();
    return static_cast<int>(blocks.size() - 1);
  }
  auto candidate = free_blocks.begin();
  if (free_blocks.size() > 1) {
    // The head is the fallback and is not tested for fit: the first later
    // block that fits wins, else the largest seen.
    size_t best = blocks[*candidate].size;
    for (auto it = std::next(free_blocks.begin()); it != free_blocks.end(); ++it) {
      if (blocks[*it].size >= bytes) {
        candidate = it;
        break;
      }
      if (blocks[*it].size > best) {
        candidate = it;
        best = blocks[*it].size;
      }
    }
  }
  const int chosen = *candidate;
  free_blocks.erase(candidate);
  return chosen;
}

}  // namespace

Network::Network() = default;

Network::~Network() {
  for (const Buffer& buffer : buffers_) base::aligned_free(buffer.data);
  buffers_.clear();
  tensors_.clear();
  graphs_.clear();
}

Graph* Network::add_graph(const std::string& name) {
  graphs_.push_back(std::make_unique<Graph>(this, name));
  return graphs_.back().get();
}

int Network::add_tensor(std::unique_ptr<Tensor> tensor) {
  tensors_.push_back(std::move(tensor));
  references_.push_back(0);
  return static_cast<int>(tensors_.size() - 1);
}

std::vector<Graph*> Network::graphs() const {
  std::vector<Graph*> result;
  result.reserve(graphs_.size());
  for (const auto& graph : graphs_) result.push_back(graph.get());
  return result;
}

Tensor* Network::tensor(int index) const {
  const size_t slot = static_cast<size_t>(index);
  ML_CHECK(slot < tensors_.size());
  return tensors_[slot].get();
}

void Network::replace_tensor(int index, std::unique_ptr<Tensor> tensor) {
  tensors_[static_cast<size_t>(index)] = std::move(tensor);
}

void Network::reference_tensor(int index) { ++references_[static_cast<size_t>(index)]; }

void Network::release_tensor(int index) {
  const size_t slot = static_cast<size_t>(index);
  if (--references_[slot] <= 0) tensors_[slot].reset();
}

void Network::reserve_memory(size_t bytes, const char* what) {
  const size_t total = reserved_ + bytes;
  if (total < bytes || total > memory_budget_)
    throw std::runtime_error("model " + label() + " needs " + std::to_string(total) + " bytes of " + what +
                             ", over its memory budget of " + std::to_string(memory_budget_));
  reserved_ = total;
}

void Network::allocate_tensors() {
  size_t bytes = 0;
  for (const auto& tensor : tensors_)
    if (tensor && tensor->memory_type() != kMemoryOwned)
      bytes += static_cast<size_t>(tensor->bytes());
  reserve_memory(bytes, "tensor memory");
  for (const auto& tensor : tensors_)
    if (tensor) tensor->allocate();
  ready_ = true;
}

void Network::plan_memory() {
  // Every graph is laid out before anything is allocated, so that a model
  // over its budget is refused without having taken the memory. Tensors
  // awaiting a buffer of their own count as owned in later layouts, as
  // they would once allocated.
  std::unordered_set<Tensor*> own_buffers;
  std::vector<Tensor*> own_order;
  std::vector<std::vector<Block>> plans;
  size_t bytes = 0;
  for (const auto& graph : graphs_) {
    for (const std::vector<Tensor*>& list : {graph->inputs(), graph->outputs()})
      for (Tensor* tensor : list)
        if (tensor->memory_type() != kMemoryOwned && own_buffers.insert(tensor).second) {
          own_order.push_back(tensor);
          bytes += static_cast<size_t>(tensor->bytes());
        }
    plans.push_back(layout_graph(graph.get(), own_buffers));
    for (const Block& block : plans.back()) bytes += kBlockSlack * block.size;
  }
  reserve_memory(bytes, "planned tensor memory");
  for (Tensor* tensor : own_order) tensor->allocate();
  for (const std::vector<Block>& blocks : plans)
    for (const Block& block : blocks) {
      const size_t block_bytes = kBlockSlack * block.size;
      void* data = base::detail::aligned_alloc(block_bytes, kTensorAlignment);
      buffers_.push_back({data, block_bytes});
      for (Tensor* tensor : block.tensors) tensor->set_shared_memory(-1, data);
    }
  ready_ = true;
}

std::vector<Network::Block> Network::layout_graph(Graph* graph,
                                                  const std::unordered_set<Tensor*>& own) {
  graph->ensure_execution_order();
  const std::vector<int>& order = graph->execution_order();
  std::vector<Block> blocks;
  if (order.empty()) return blocks;
  const auto& nodes = graph->nodes();
  auto owned = [&own](Tensor* tensor) {
    return tensor->memory_type() == kMemoryOwned || own.count(tensor) != 0;
  };

  // Position of the last node in the order that reads each tensor: a block
  // is released after its tensor's last reader.
  std::unordered_map<const Tensor*, size_t> last_reader;
  for (size_t position = 0; position < order.size(); ++position)
    for (int handle : nodes[order[position]]->inputs())
      if (handle >= 0) last_reader[graph->tensor(handle)] = position;

  std::list<int> free_blocks;
  std::vector<int> released;
  for (size_t position = 0; position < order.size(); ++position) {
    const Node* node = nodes[order[position]].get();
    // A block freed by this node's inputs serves the next node's outputs at
    // the earliest: this node may still write while it reads.
    for (int block : released) free_blocks.push_front(block);
    released.clear();

    for (int handle : node->inputs()) {
      if (handle < 0) continue;  // an omitted optional operand
      Tensor* in = graph->tensor(handle);
      if (owned(in)) continue;
      ML_CHECK(in->is_memory_initialized());
      if (in->block() < 0) continue;  // placed by an earlier planning
      if (last_reader[in] != position) continue;
      if (std::find(released.begin(), released.end(), in->block()) == released.end())
        released.push_back(in->block());
    }

    for (int handle : node->outputs()) {
      if (handle < 0) continue;
      Tensor* out = graph->tensor(handle);
      if (out->is_memory_initialized() || owned(out)) continue;
      const size_t bytes = static_cast<size_t>(out->bytes());
      const int block = choose_block(free_blocks, blocks, bytes);
      blocks[block].size = std::max(blocks[block].size, bytes);
      blocks[block].tensors.push_back(out);
      out->set_shared_memory(block, nullptr);
    }
  }
  // Block numbers belong to this graph's layout; a later graph sees these
  // tensors as placed, as it would once their buffers exist.
  for (const Block& block : blocks)
    for (Tensor* tensor : block.tensors) tensor->set_shared_memory(-1, nullptr);
  return blocks;
}

}  // namespace ml
