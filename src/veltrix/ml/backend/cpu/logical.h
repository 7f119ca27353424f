// The Logical operator of the CPU back end: AND, OR and NOT over boolean
// tensors of one byte per element.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// By the node's operation (an ml::LogicalNode): AND and OR combine inputs 0
// and 1 position by position, NOT inverts input 0 (1 − x); every operand
// is kTensorB with the output's element count. Checks, before anything is
// written: one output, then for AND and OR two inputs, the three types and
// the two counts; for NOT one input, the two types and the count; any
// other operation fails "false".
void logical_execute(Node* node);

}  // namespace ml::cpu
