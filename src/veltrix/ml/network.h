// Networks: a loaded model. Owns every graph and tensor of the model and,
// once planned, the memory blocks in which intermediate tensors live.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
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
  // Gives every tensor a buffer of its own, then makes the network ready.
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
  // seven block sizes of memory per block.
  void plan_memory();
  // The planner's blocks, in creation order.
  const std::vector<Buffer>& buffers() const { return buffers_; }

 private:
  friend class Graph;

  // Puts `tensor` into slot `index` and destroys what was there.
  void replace_tensor(int index, std::unique_ptr<Tensor> tensor);
  // Destroys the tensor of slot `index` unless a handle of some graph still
  // refers to it.
  void drop_tensor_if_unreferenced(int index);
  void plan_graph(Graph* graph);

  std::vector<std::unique_ptr<Graph>> graphs_;
  std::vector<std::unique_ptr<Tensor>> tensors_;
  std::vector<Buffer> buffers_;
  bool ready_ = false;
};

}  // namespace ml
