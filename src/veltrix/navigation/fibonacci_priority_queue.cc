#include "veltrix/navigation/fibonacci_priority_queue.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>

#include "base/memory.h"
#include "base/system_basics.h"
#include "veltrix/check_exception.h"

namespace veltrix::navigation {
namespace {

using Node = FibQueueNode<int, int>;

// Entries a degree table needs for `count` nodes: the largest degree is at
// most log_phi(count); one more for degree 0 and one against rounding at
// exact powers.
size_t degree_entries(uint64_t count) {
  constexpr double kLogGoldenRatio = 0.48121182505960347;
  if (count < 2) return 2;
  return static_cast<size_t>(std::log(static_cast<double>(count)) / kLogGoldenRatio) + 2;
}

void unlink(Node* x) {
  x->left->right = x->right;
  x->right->left = x->left;
}

// Puts x into the ring of `at`, immediately left of it.
void link_left_of(Node* x, Node* at) {
  x->right = at;
  x->left = at->left;
  at->left->right = x;
  at->left = x;
}

// Takes `child` out of its parent's child ring; the parent keeps the former
// left sibling as its child (none when `child` was alone).
void detach_child(Node* parent, Node* child) {
  if (child->right == child) {
    parent->child = nullptr;
  } else {
    Node* left = child->left;
    unlink(child);
    parent->child = left;
  }
}

}  // namespace

DijkstraAllocator::DijkstraAllocator(size_t capacity) : capacity_(capacity) {
  const size_t page = static_cast<size_t>(base::page_size());
  const size_t bytes = std::max<size_t>(page, (capacity * sizeof(Node) + page - 1) / page * page);
  base_ = static_cast<Node*>(base::detail::aligned_alloc(bytes, page));
}

DijkstraAllocator::~DijkstraAllocator() { base::aligned_free(base_); }

Node* DijkstraAllocator::allocate() {
  if (next_ >= capacity_) return nullptr;
  return base_ + next_++;
}

FibonacciPriorityQueue::FibonacciPriorityQueue(size_t expected_size)
    : allocator_(expected_size),
      expected_size_(expected_size),
      degree_table_size_(degree_entries(expected_size)),
      degree_table_(new Node*[degree_table_size_]) {}

// Nodes live in the pool, which goes with the allocator; unlinking them one
// by one first would only touch every page again.
FibonacciPriorityQueue::~FibonacciPriorityQueue() { delete[] degree_table_; }

void FibonacciPriorityQueue::link_left_of_min(Node* x) {
  if (min_ == nullptr) {
    x->left = x->right = x;
    min_ = x;
  } else {
    link_left_of(x, min_);
  }
}

Node* FibonacciPriorityQueue::insert(int key, int value) {
  Node* node = allocator_.allocate();
  if (node == nullptr) throw std::length_error("Fibonacci heap pool exhausted");
  *node = Node{key, value, nullptr, nullptr, nullptr, nullptr, 0, false};
  const bool smaller = min_ != nullptr && key < min_->key;
  link_left_of_min(node);
  if (smaller) min_ = node;
  ++count_;
  return node;
}

void FibonacciPriorityQueue::decrease_key(Node* x, int key) {
  x->key = key;
  Node* y = x->parent;
  if (y != nullptr && key < y->key) {
    cut(x, y);
    cascading_cut(y);
  }
  if (x->key < min_->key) min_ = x;
}

void FibonacciPriorityQueue::cut(Node* x, Node* y) {
  detach_child(y, x);
  --y->degree;
  link_left_of_min(x);
  x->parent = nullptr;
  x->mark = false;
}

// A chain of marked ancestors is cut iteratively: its length is bounded only
// by the heap's history.
void FibonacciPriorityQueue::cascading_cut(Node* y) {
  for (Node* z = y->parent; z != nullptr; y = z, z = y->parent) {
    if (!y->mark) {
      y->mark = true;
      return;
    }
    cut(y, z);
  }
}

int FibonacciPriorityQueue::extract_min() {
  Node* z = min_;
  const int result = z->value;
  while (z->child != nullptr) {
    Node* c = z->child;
    detach_child(z, c);
    c->parent = nullptr;
    link_left_of(c, z);
  }
  Node* left = z->left;
  unlink(z);
  if (count_ < 2) {
    min_ = nullptr;
  } else {
    min_ = left;
    consolidate();
  }
  --count_;
  return result;
}

void FibonacciPriorityQueue::consolidate() {
  const size_t entries = degree_entries(count_);
  VELTRIX_CHECK(entries <= degree_table_size_);
  std::fill_n(degree_table_, entries, nullptr);
  // Roots leftwards from the one left of the temporary min, which comes
  // last; each next root is taken before x is linked anywhere.
  Node* const last = min_;
  Node* x = min_->left;
  for (;;) {
    Node* const next = x->left;
    const bool done = x == last;
    uint64_t d = x->degree;
    VELTRIX_CHECK(d < entries);
    while (degree_table_[d] != nullptr) {
      Node* y = degree_table_[d];
      Node* survivor = y->key < x->key ? y : x;
      Node* other = survivor == y ? x : y;
      unlink(other);
      other->parent = survivor;
      if (survivor->child == nullptr) {
        other->left = other->right = other;
        survivor->child = other;
      } else {
        link_left_of(other, survivor->child);
      }
      other->mark = false;
      degree_table_[d] = nullptr;
      ++survivor->degree;
      ++d;
      VELTRIX_CHECK(d < entries);
      x = survivor;
    }
    degree_table_[d] = x;
    if (done) break;
    x = next;
  }
  min_ = nullptr;
  for (size_t d = 0; d < entries; ++d) {
    Node* r = degree_table_[d];
    if (r == nullptr) continue;
    r->parent = nullptr;
    if (min_ == nullptr) {
      r->left = r->right = r;
      min_ = r;
    } else {
      link_left_of(r, min_);
      if (r->key < min_->key) min_ = r;
    }
  }
}

}  // namespace veltrix::navigation
