// The Logistic operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// out[j] = the logistic function 0.5 × tanh(x ÷ 2) + 0.5, the multiply-add fused (large |x| gives exactly 0 or 1, NaN stays NaN). One input, one output, both
// kTensorF32 ("false" for any other type) of equal element counts; every
// check runs before anything is written.
void logistic_execute(Node* node);

}  // namespace ml::cpu
