// Test helper: holds a reference-counted document or node and releases it,
// never deletes it, when the holder goes.
#pragma once

#include <memory>

#include "base/document/node.h"

namespace veltrix::test {

struct Release {
  void operator()(base::Node* node) const { node->release(); }
};

template <class T>
using Owned = std::unique_ptr<T, Release>;

// A new T, owned by the caller's holder.
template <class T>
Owned<T> make() {
  return Owned<T>(new T());
}

}  // namespace veltrix::test
