// The strided slice operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Copies a slice of input 0 of an ml::StridedSliceNode to output 0; inputs
// 1 to 3 are begin, end and strides (int32, one per dimension). Per
// dimension a masked begin is 0 and a masked end the extent; otherwise −1
// stands for the last index; a begin equal to its end selects that one
// element. Rank 1 copies from begin towards end (backwards when end is
// lower), strides unused. Higher ranks take every dimension but the last
// two whole and walk rows, then columns, by their strides towards the end
// (never past it). Checks, before anything is written: no ellipsis mask,
// no offset, four inputs and one output, begin, end and strides of one
// int32 per dimension, begins and ends of at least −1, rank of at least 1,
// begins inside the dimension and forward ends at most its extent, equal
// types, kTensorF32 or kTensorI32 ("false"), leading dimensions taken
// whole, strides of at least 1 on the walked dimensions, and an output of
// exactly the elements the slice selects.
void execute_strided_slice(Node* node);

}  // namespace ml::cpu
