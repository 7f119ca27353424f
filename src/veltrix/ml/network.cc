#include "veltrix/ml/network.h"

#include <algorithm>
#include <list>
#include <unordered_map>

#include "base/memory.h"

namespace ml {

namespace {

// Planner buffers are this many times their block's size: deliberate slack
// that costs seven block sizes of memory per block.
constexpr size_t kBlockSlack = 8;

// One planner block of a graph: the largest byte size among its tensors so
// far, and the tensors.
struct Block {
  size_t size = 0;
  std::vector<Tensor*> tensors;
};

// The free block an output of `bytes` takes; removes it from `free_blocks`.
// Blocks are numbered in creation order; a new one is made when none is
// free.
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

void Network::drop_tensor_if_unreferenced(int index) {
  for (const auto& graph : graphs_) {
    const std::vector<int>& indices = graph->network_indices();
    if (std::find(indices.begin(), indices.end(), index) != indices.end()) return;
  }
  tensors_[static_cast<size_t>(index)].reset();
}

void Network::allocate_tensors() {
  for (const auto& tensor : tensors_)
    if (tensor) tensor->allocate();
  ready_ = true;
}

void Network::plan_memory() {
  for (const auto& graph : graphs_) plan_graph(graph.get());
  ready_ = true;
}

void Network::plan_graph(Graph* graph) {
  for (Tensor* tensor : graph->inputs()) tensor->allocate();
  for (Tensor* tensor : graph->outputs()) tensor->allocate();
  graph->ensure_execution_order();
  const std::vector<int>& order = graph->execution_order();
  if (order.empty()) return;
  const auto& nodes = graph->nodes();

  // Position of the last node in the order that reads each tensor: a block
  // is released after its tensor's last reader.
  std::unordered_map<const Tensor*, size_t> last_reader;
  for (size_t position = 0; position < order.size(); ++position)
    for (int handle : nodes[order[position]]->inputs())
      if (handle >= 0) last_reader[graph->tensor(handle)] = position;

  std::vector<Block> blocks;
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
      const Tensor* in = graph->tensor(handle);
      if (in->memory_type() == kMemoryOwned) continue;
      ML_CHECK(in->is_memory_initialized());
      if (in->block() < 0) continue;  // placed by an earlier planning
      if (last_reader[in] != position) continue;
      if (std::find(released.begin(), released.end(), in->block()) == released.end())
        released.push_back(in->block());
    }

    for (int handle : node->outputs()) {
      if (handle < 0) continue;
      Tensor* out = graph->tensor(handle);
      if (out->is_memory_initialized()) continue;
      const size_t bytes = static_cast<size_t>(out->bytes());
      const int block = choose_block(free_blocks, blocks, bytes);
      blocks[block].size = std::max(blocks[block].size, bytes);
      blocks[block].tensors.push_back(out);
      out->set_shared_memory(block, nullptr);
    }
  }

  for (const Block& block : blocks) {
    const size_t bytes = kBlockSlack * block.size;
    void* data = base::detail::aligned_alloc(bytes, kTensorAlignment);
    buffers_.push_back({data, bytes});
    for (Tensor* tensor : block.tensors) tensor->set_shared_memory(-1, data);
  }
}

}  // namespace ml
