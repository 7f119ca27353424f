// The Cast operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Does nothing: the operator needs no preparation.
void cast_prepare(Node* node);

// int32 to float (nearest, ties to even: 16777217 gives 16777216) or
// boolean to int32 (the byte zero-extended). One input, one output of the
// input's element count; any other type pair fails "false". Every check
// runs before anything is written.
void cast_execute(Node* node);

}  // namespace ml::cpu
