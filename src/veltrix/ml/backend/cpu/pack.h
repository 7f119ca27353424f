// The pack operator of the CPU back end.
#pragma once

namespace ml {
class Node;
}

namespace ml::cpu {

// Writes the node's inputs to output 0 back to back, in input order, each
// copied whole in memory order: a stack along a new leading axis. Elements
// are copied at the size they have, so int8 packs as well as 4-byte types.
// Checks, before anything is written: one output, inputs of the output's
// type, and an output exactly as large as the inputs together. A node
// without inputs writes nothing.
void execute_pack(Node* node);

}  // namespace ml::cpu
