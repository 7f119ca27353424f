// Networks: a loaded model. Owns every graph and tensor of the model and,
// once planned, the memory blocks in which intermediate tensors live.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/tensor.h"

namespace ml {

// A model: graph 0 is the main graph, further graphs are the bodies of If and
// While nodes. Shared through std::shared_ptr between workloads, back ends
// and interpreters. Made ready exactly once (allocate_tensors or
// plan_memory) and then executed any number of times; after that nothing may
// change a tensor's shape or byte size. Not synchronised.
class Network {
 public:
  // One memory block made by the planner.
  struct Buffer {
    void* data;
    size_t bytes;
  };

  Network();
  // Frees the planner blocks, then the tensors, then the graphs.
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // The default of memory_budget(): far below what the machines running
  // the benchmark hold, far above what any workload model plans.
  static constexpr size_t kDefaultMemoryBudget = size_t{4} << 30;

  // The model's name, used in errors about it; empty unless set.
  const std::string& name() const { return name_; }
  void set_name(const std::string& name) { name_ = name; }
  // The name as errors show it: quoted, or "(unnamed)" when empty.
  std::string label() const { return name_.empty() ? "(unnamed)" : '"' + name_ + '"'; }

  // The most bytes of tensor memory the network may take: what the import
  // and the back ends' scratch tensors take (reserve_memory) plus what
  // allocate_tensors or plan_memory allocate, the planner's slack included. Over it, those fail with a
  // std::runtime_error naming the model before allocating anything. A model
  // file of a few bytes can declare tensors of gigabytes.
  size_t memory_budget() const { return memory_budget_; }
  void set_memory_budget(size_t bytes) { memory_budget_ = bytes; }
  // Counts `bytes` more against the budget; "model <name> needs <total>
  // bytes of <what>, over its memory budget of <budget>" when the total
  // would exceed it (nothing is counted then).
  void reserve_memory(size_t bytes, const char* what);
  // The bytes counted so far.
  size_t reserved_memory() const { return reserved_; }

  // Appends a new empty graph and returns it (owned by the network).
  Graph* add_graph(const std::string& name);
  // Takes `tensor` and returns its network index.
  int add_tensor(std::unique_ptr<Tensor> tensor);

  // The graph at `graph_index`; a negative index or one past the last graph
  // fails the check.
  Graph* graph(int graph_index) const {
    const size_t index = static_cast<size_t>(graph_index);
    ML_CHECK(index < graphs_.size());
    return graphs_[index].get();
  }
  // All graphs, in order.
  std::vector<Graph*> graphs() const;
  // The tensor at a network index; null for a slot emptied by
  // Graph::share_tensor. An index past the list fails a check.
  Tensor* tensor(int index) const;
  size_t tensor_count() const { return tensors_.size(); }
  // Input (output) tensor i of a graph, and all of them in order; both the
  // graph index and i are checked.
  Tensor* input(int i, int graph_index) const { return graph(graph_index)->input(i); }
  Tensor* output(int i, int graph_index) const { return graph(graph_index)->output(i); }
  std::vector<Tensor*> inputs(int graph_index) const { return graph(graph_index)->inputs(); }
  std::vector<Tensor*> outputs(int graph_index) const { return graph(graph_index)->outputs(); }

  // True once allocate_tensors or plan_memory has run.
  bool is_ready() const { return ready_; }
  // Gives every tensor without one a buffer of its own, then makes the
  // network ready. Over the memory budget it fails as said there.
  void allocate_tensors();
  // Lays out the tensors of every graph so that intermediate tensors with
  // disjoint lifetimes share memory, then makes the network ready.
  //
  // Per graph, with blocks of its own: inputs and outputs get buffers of
  // their own; the nodes are walked in execution order (computed when
  // missing; a graph without one is skipped). Before a node, the blocks
  // released by the previous node go to the front of the free list (the
  // last released first). An input in a block that no later node reads
  // releases it; an input with no memory at all fails the check
  // "in->is_memory_initialized()". Each output without memory takes a block:
  // a new one when none is free, the only free one whatever its size, else
  // the first free block after the list's head that is large enough, or
  // failing that the largest (the head itself is never tested for fit). A
  // block's size is the largest byte size of its tensors. Tensors that
  // already have memory (inputs, outputs, constants) are never placed.
  //
  // Each block then gets a 64-byte-aligned buffer of eight times its size,
  // which all of its tensors point at. The slack is deliberate; it costs
  // seven block sizes of memory per block. The whole layout is made and
  // checked against the memory budget before anything is allocated.
  void plan_memory();
  // The planner's blocks, in creation order.
  const std::vector<Buffer>& buffers() const { return buffers_; }

 private:
  friend class Graph;

  // Puts `tensor` into slot `index` and destroys what was there.
  void replace_tensor(int index, std::unique_ptr<Tensor> tensor);
  // Counts one more graph handle bound to slot `index`.
  void reference_tensor(int index);
  // Counts one handle fewer for slot `index` and destroys its tensor when
  // no handle of any graph refers to it any more.
  void release_tensor(int index);
  // One planner block: the largest byte size among its tensors, and them.
  struct Block {
    size_t size = 0;
    std::vector<Tensor*> tensors;
  };
  // Lays out the blocks of one graph without allocating them; tensors in
  // `own` will get buffers of their own and are never placed.
  std::vector<Block> layout_graph(Graph* graph, const std::unordered_set<Tensor*>& own);

  std::vector<std::unique_ptr<Graph>> graphs_;
  std::vector<std::unique_ptr<Tensor>> tensors_;
  // Graph handles bound to each slot: counted, since sharing tensors
  // between thousands of sub-graphs must not scan every graph each time.
  std::vector<int> references_;
  std::string name_;
  size_t memory_budget_ = kDefaultMemoryBudget;
  size_t reserved_ = 0;
  std::vector<Buffer> buffers_;
  bool ready_ = false;
};

}  // namespace ml
