// The abstract back end: executes the graphs of one network node by node,
// handing each node to per-node operations that a concrete back end
// overrides.
#pragma once

#include <cstdint>
#include <memory>

namespace ml {

class Network;
class Node;

// What a back end reports through Backend::type.
enum BackendType : int32_t {
  kBackendCPU = 0,
  kBackendTBB = 1,  // the multi-threaded operator flavour; no back end reports it
  kBackendGPU = 2,
};

// Executor of one network, shared with the interpreter through
// std::shared_ptr. Expected order: construction; needs_separate_tensor_memory
// (while the network is not ready); prepare once; execute for graph 0 per
// inference. Graphs get their execution order on the first prepare or
// execute that meets them. Exceptions of a node propagate unchanged (nodes
// that ran keep their outputs). Runs on the calling thread, no lock.
class Backend {
 public:
  // Keeps a share of `network` for the back end's lifetime.
  explicit Backend(std::shared_ptr<Network> network);
  virtual ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // For every graph of the network in order (main graph and sub-graphs),
  // prepare_node for each node in execution order.
  virtual void prepare();
  // execute_node for each node of graph `graph_index` in execution order. An
  // index that names no graph fails the network's check
  // "index < graphs_.size()". The base ignores `argument`.
  virtual void execute(void* argument, int graph_index);
  // Per-node preparation and execution; the base does nothing.
  virtual void prepare_node(Node* node);
  virtual void execute_node(Node* node);
  // True when every tensor needs a buffer of its own; false lets the
  // interpreter plan shared memory. The base answers true.
  virtual bool needs_separate_tensor_memory();
  // The back end's kind.
  virtual BackendType type() = 0;

  const std::shared_ptr<Network>& network() const { return network_; }

 private:
  std::shared_ptr<Network> network_;
};

}  // namespace ml
