// The parametric rectifier and the rectifier clipped at 6 of the CPU back
// end (node kinds of their own, apart from the activations).
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// For every element x of the float input 0 of an ml::ReluNode: the
// maximum value when x is above it, (x − threshold) × negative slope when
// x is below the threshold, else x (a NaN passes unchanged). Checks, before
// anything is written: one input and output, both kTensorF32, of equal
// element counts.
void execute_relu(Node* node);

// For every element x of the float input 0: maxNum(minNum(x, 6), 0), so a
// NaN becomes 6. Checks as execute_relu.
void execute_relu6(Node* node);

}  // namespace ml::cpu
