// The While operator of the CPU back end: runs a body graph while a
// condition graph answers true.
#pragma once

#include <cstdint>

namespace ml {
class Backend;
class Node;
}  // namespace ml

namespace ml::cpu {

// Iterations a While node may run before it fails; a model whose condition
// never turns false would otherwise hang the run.
inline constexpr int64_t kDefaultWhileIterationLimit = 10'000'000;

// The iteration limit of every While node (process-wide; safe to call from
// any thread). A limit below 1 is taken as 1.
int64_t while_iteration_limit();
void set_while_iteration_limit(int64_t limit);

// Binds condition input i of an ml::WhileNode to body input i, so the
// condition reads the loop variables the body holds. The binding is
// permanent; preparing again binds the same. Checks: as many node outputs,
// body inputs and condition inputs as node inputs.
void prepare_while(Node* node);

// Copies node input i into body input i, runs the condition graph through
// `backend` and, while its one boolean output is 1, runs the body, swaps
// each body input with its output (the results become the next inputs) and
// runs the condition again; then copies body input i into node output i.
// Checks, before the first graph runs: node outputs, body inputs and
// outputs and condition inputs as many as node inputs, one condition
// output of one kTensorB element, and equal byte sizes of every copied
// pair. Past while_iteration_limit() body runs the check
// "iterations < limit" fails (the loop variables stay as the last run left
// them). Graph failures propagate unchanged.
void execute_while(Node* node, Backend* backend);

}  // namespace ml::cpu
