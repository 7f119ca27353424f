// The ArgMax operator of the CPU back end: the index of the largest
// element of each innermost row.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Does nothing: the operator needs no preparation.
void argmax_prepare(Node* node);

// Input 0 (kTensorF32, or kTensorI8 with a positive last scale, whose raw
// bytes order like its real values), input 1 an int32 axis that must be −1
// (the innermost dimension); output 0 (kTensorI32) gets one index per row
// of C elements: the first position of the strict maximum, 0 when C is 1
// or the row starts with NaN (a NaN never wins). Checks, in order and
// before anything is written: two inputs, one output, an axis element of
// −1, an int32 output, the scale, the type ("false"), a row length of at
// least 1, and one output element per row.
void argmax_execute(Node* node);

}  // namespace ml::cpu
