// The depth-to-space operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Moves depth blocks of the 4-D float input 0 into b × b spatial blocks of
// output 0, b = output height / input height: output (n, y, x, c) =
// input (n, y / b, x / b, ((y mod b) × b + x mod b) × output depth + c).
// Checks, before anything is written: one input and output, equal types,
// kTensorF32 ("false"), equal element counts, 4-D shapes; then, for an
// input with elements, b of at least 1, output width / input width equal to
// b, b × b equal to input depth / output depth, and output sizes that are
// exactly the input's times b (depth divided by b × b, batch equal). An
// input without elements writes nothing.
void execute_depth_to_space(Node* node);

}  // namespace ml::cpu
