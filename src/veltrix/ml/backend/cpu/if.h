// The If operator of the CPU back end: runs one of two graphs of the
// network.
#pragma once

namespace ml {
class Backend;
class Node;
}  // namespace ml

namespace ml::cpu {

// Binds each branch graph of an ml::IfNode (then, else) to the node once:
// branch input i becomes the tensor of node input i + 1, and every branch
// output that is not one of its inputs becomes the tensor of the node's
// output at that position, so the branch reads and writes the outer tensors
// without copies. The binding is permanent; preparing again binds the same.
// Checks per branch: one input fewer and as many outputs as the node.
void prepare_if(Node* node);

// Runs the then-graph when the one-element boolean input 0 is non-zero,
// else the else-graph, through `backend` on the calling thread; then copies
// each of the branch's pass-through outputs into the node's output at that
// position. Checks, before a branch runs: both branches shaped as in
// prepare_if, a condition of one element of kTensorB; pass-through copies
// need equal byte sizes. Branch failures propagate unchanged.
void execute_if(Node* node, Backend* backend);

}  // namespace ml::cpu
