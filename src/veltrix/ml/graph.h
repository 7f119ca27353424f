// Graphs: one executable subgraph of a model. Its nodes, its view of the
// network's tensors through graph-local handles, its inputs and outputs,
// and the node execution order it computes on demand.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml {

class Network;

// A graph of a network. Tensors live in the network; the graph maps each of
// its handles (0, 1, ... in order of addition) to a network tensor index.
// Not synchronised: built and prepared on one thread, then only read.
class Graph {
 public:
  // An empty graph of `network` (which owns it, see Network::add_graph).
  Graph(Network* network, const std::string& name);
  ~Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  Network* network() const { return network_; }
  const std::string& name() const { return name_; }

  // --- Tensors ---
  // Hands `tensor` to the network and returns its new handle.
  int add_tensor(std::unique_ptr<Tensor> tensor);
  // As above, and records name -> handle (a repeated name takes the new one).
  int add_tensor(const std::string& name, std::unique_ptr<Tensor> tensor);
  // Adds a new kTensorF32 tensor of `shape` with its own buffer (content
  // undefined).
  int add_tensor(const std::vector<int>& shape, bool aux_flag);
  // The tensor of `handle`; a handle that is no handle of this graph fails a
  // check.
  Tensor* tensor(int handle) const;
  // The tensor recorded under `name`; an unknown name fails a check.
  Tensor* tensor(const std::string& name) const;
  // The handle recorded under `name`; an unknown name fails a check.
  int handle(const std::string& name) const;
  // Number of handles.
  size_t tensor_count() const { return tensors_.size(); }
  // The network tensor index of each handle.
  const std::vector<int>& network_indices() const { return tensors_; }
  // The tensors of `handles`, in order (each checked as tensor(handle)).
  std::vector<Tensor*> tensors(const std::vector<int>& handles) const;
  // Puts `tensor` into the network slot of the handle (or of the handle
  // recorded under `name`) and destroys the tensor that was there. Every
  // handle keeps its number; handles of other graphs bound to that slot see
  // the new tensor.
  void replace_tensor(int handle, std::unique_ptr<Tensor> tensor);
  void replace_tensor(const std::string& name, std::unique_ptr<Tensor> tensor);
  // Points `handle` at the tensor of `other_handle` in `other` (or of `name`
  // in `other`), so this graph reads and writes that tensor. The tensor the
  // handle referred to is destroyed and its network slot emptied, unless a
  // handle of any graph still refers to it. Binding a handle to the tensor it
  // already refers to changes nothing, so binding again is harmless.
  void share_tensor(int handle, Graph* other, int other_handle);
  void share_tensor(int handle, const std::string& name, Graph* other);

  // --- Inputs and outputs ---
  const std::vector<int>& input_handles() const { return inputs_; }
  const std::vector<int>& output_handles() const { return outputs_; }
  void set_input_handles(std::vector<int> handles) { inputs_ = std::move(handles); }
  void set_output_handles(std::vector<int> handles) { outputs_ = std::move(handles); }
  // The tensor of input (output) `index`; an index past the list fails a
  // check.
  Tensor* input(size_t index) const;
  Tensor* output(size_t index) const;
  // All input (output) tensors in order.
  std::vector<Tensor*> inputs() const { return tensors(inputs_); }
  std::vector<Tensor*> outputs() const { return tensors(outputs_); }
  // For each input, in order, whose handle is also an output: the position of
  // its first occurrence among the outputs. Other inputs add nothing.
  std::vector<int> identity_output_positions() const;

  // --- Nodes and their order ---
  // Constructs a T over this graph (T(this, args...)), appends it and
  // returns it. Nodes added after the order was computed are not in it.
  template <typename T, typename... Args>
  T* add_node(Args&&... args) {
    auto node = std::make_unique<T>(this, std::forward<Args>(args)...);
    T* added = node.get();
    nodes_.push_back(std::move(node));
    return added;
  }
  // Nodes in the model's order; a position is a node index.
  const std::vector<std::unique_ptr<Node>>& nodes() const { return nodes_; }
  // Nodes whose inputs all come from no node; filled by build_dependencies.
  const std::set<int>& heads() const { return heads_; }
  // Node index -> the nodes that read any of its outputs; filled by
  // build_dependencies (every node has an entry, maybe empty).
  const std::unordered_map<int, std::set<int>>& successors() const { return successors_; }
  // Node indices in execution order; empty until computed.
  const std::vector<int>& execution_order() const { return execution_order_; }

  // Finds producers and consumers of every tensor and fills heads() and
  // successors(). Does nothing once successors() is filled. A tensor written
  // by two nodes fails the check "tails.size() <= 1" (nothing is kept). A
  // node without inputs is never a head.
  void build_dependencies();
  // Depth-first from the heads in ascending order, successors in ascending
  // order, reverse post-order: every node comes after the nodes that produce
  // its inputs. Does nothing once an order exists. A node unreachable from
  // the heads fails the check "node_idx == num_nodes", a cycle fails as
  // well; the order then stays empty.
  void compute_execution_order();
  // Both of the above, when the graph has no execution order yet.
  void ensure_execution_order();

  // --- Batch size ---
  // Dimension 0 of input 0 of the first node (in model order) that is
  // neither Pack nor StridedSlice; −1 when there is no such node, or it has
  // no input 0 or a tensor without dimensions there.
  int batch_size() const;
  // Re-batches the graph before the network is made ready (a ready network
  // fails a check): the first input and first output of every node (a Shape
  // node: its first input; Pack and StridedSlice: nothing) get dimension 0 =
  // `batch`, as new tensors with the old name, flags, type and quantisation
  // that own a buffer when the old ones did. Each of them must have had
  // dimension 0 = batch_size() ("shape[0] == old_batch_size"). Every check
  // runs before any tensor changes. Other tensors and the nodes' attributes
  // (a Reshape's new shape) stay as they were.
  void set_batch_size(int batch);

  // --- Debugging ---
  // Writes every tensor as JSON: an object keyed by handle in decimal, each
  // {"name", "shape", "data"} (reals for kTensorF32, null for a float that is
  // not finite, integers for kTensorI32 and kTensorB; another type, or a
  // tensor with elements but no data, fails a check before the file is
  // touched). Returns false when the file cannot be opened or written.
  bool save_tensors(const std::string& path) const;
  // Compares the non-constant tensors with a file written by save_tensors:
  // the handles, ascending, whose member exists and whose data differs in
  // length or in some element by more than `tolerance` (NaN, and a file
  // value that is no number, differ from everything). [−1] when the file cannot be opened; malformed JSON throws
  // std::runtime_error. Types as for save_tensors.
  std::vector<int> compare_tensors(const std::string& path, float tolerance) const;

 private:
  // Position of `handle` in tensors_; fails the handle check.
  size_t slot(int handle) const;

  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<int> tensors_;
  std::unordered_map<std::string, int> tensor_names_;
  std::vector<int> inputs_;
  std::vector<int> outputs_;
  std::set<int> heads_;
  std::unordered_map<int, std::set<int>> successors_;
  std::vector<int> execution_order_;
  std::string name_;
  Network* network_;
};

}  // namespace ml
