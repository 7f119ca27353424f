// TensorFlow Lite model import: turns a model held in memory into a network
// of graphs, tensors and nodes, with convolution and dense weights reordered
// into the layouts the operators expect.
#pragma once

#include <cstddef>
#include <memory>

#include "veltrix/ml/network.h"

namespace tflite {
struct Model;
struct SubGraph;
}  // namespace tflite

namespace ml {

class Graph;

// Imports the model of `size` bytes at `data`: one graph per subgraph, one
// tensor per model tensor (tensor j of a subgraph is handle j of its graph;
// constant data copied), one node per operator. The bytes are read during
// the call only. The returned network is not ready yet.
//
// Untrusted input is safe: the bytes are verified as a model first, every
// index, type value and data size is checked, and options the engine would
// otherwise ignore are refused when they are not their default. A malformed
// or refused model throws std::runtime_error ("Unsupported tensor type",
// "Unknown padding type", "Unknown activation function type", "unsupported
// option …", "malformed model: …"); the engine's own checks throw
// ml::CheckException (no subgraph: "num_graphs > 0"; an operator code the
// engine lacks logs "Unsupported TensorFlow Lite operator <code>" and fails
// "false"; weight checks as for the operators below). Nothing of a failed
// import survives.
//
// The network's memory budget is `memory_budget`; tensors the import gives
// memory (constants, and unnamed tensors, which get their buffer when made)
// count against it, and a model over it is refused as Network's
// reserve_memory says, naming the model by its description. Strides,
// dilations and pooling windows outside 1 … 65536, zero points outside
// their tensor's type, and chains of If and While bodies deeper than 64
// are refused as malformed.
std::shared_ptr<Network> parse_tflite(const void* data, size_t size,
                                      size_t memory_budget = Network::kDefaultMemoryBudget);

// Creates and appends the node of operator `index` of `subgraph`, whose
// tensors are already in `graph`. Failures as for parse_tflite.
void parse_tflite_operators(Graph* graph, const tflite::Model* model,
                            const tflite::SubGraph* subgraph, int index);

// Replaces tensor `handle` (model tensor `handle` of `subgraph`, an
// [O, H, W, I] convolution filter of FLOAT32 or INT8) by its [H, W, I, O]
// copy, read from the model's own buffer.
void reorder_filter_to_hwio(Graph* graph, const tflite::Model* model,
                            const tflite::SubGraph* subgraph, int handle);

// Replaces the int8 constant tensor `handle` by its dequantised kTensorF32
// copy (same shape, name and constant flag, no quantisation).
void dequantize_constant(Graph* graph, int handle);

}  // namespace ml
