// The interpreter: binds a network to a back end; the object a workload
// drives (prepare once, then run once per inference).
#pragma once

#include <memory>

namespace ml {

class Backend;
class Network;

// Shares the network and the back end. Single-threaded.
class Interpreter {
 public:
  Interpreter(std::shared_ptr<Network> network, std::shared_ptr<Backend> backend);

  // Lays out the network's memory once (a buffer per tensor when the back
  // end needs separate memory, else shared planned blocks), then runs the
  // back end's preparation. Calling it again re-runs only the preparation.
  void prepare();
  // Executes graph 0 with `argument` passed to the back end unchanged
  // (workloads pass null); the results are in the output tensors. Before
  // prepare it fails the check "network_->is_ready()".
  void run(void* argument);

 private:
  std::shared_ptr<Network> network_;
  std::shared_ptr<Backend> backend_;
};

}  // namespace ml
