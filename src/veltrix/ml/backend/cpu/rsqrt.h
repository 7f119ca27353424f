// The Rsqrt operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// out[j] = the reciprocal square root 1 ÷ sqrt(x), a correctly rounded root and a true division (+0 gives +∞, −0 gives −∞, negatives and NaN give NaN). One input, one output, both
// kTensorF32 ("false" for any other type) of equal element counts; every
// check runs before anything is written.
void rsqrt_execute(Node* node);

}  // namespace ml::cpu
