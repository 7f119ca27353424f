// The Equal operator of the CPU back end: int32 equality into a boolean
// tensor, the smaller input repeated over the larger one.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// out[i] = (in0[i mod m] == in1[i mod n]) for i < max(m, n), m and n the
// inputs' element counts; one input must be copy-broadcastable over the
// other (a trailing dimension of 1 does not tile). An empty input gives an
// empty result. Checks, in order and before anything is written: two
// inputs, one output, equal input types, a boolean output, int32 inputs
// ("false" otherwise), the broadcast, and an output of exactly that many
// elements.
void equal_execute(Node* node);

}  // namespace ml::cpu
