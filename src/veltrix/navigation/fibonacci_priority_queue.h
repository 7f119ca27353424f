// The priority queue of Dijkstra's search: a Fibonacci heap whose nodes come
// from a bump pool sized for one search and released all at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrix::navigation {

// One heap node. Siblings form a circular ring through left and right; a
// parent points to one of its children.
template <typename K, typename V>
struct FibQueueNode {
  K key;
  V value;
  FibQueueNode* parent;
  FibQueueNode* right;
  FibQueueNode* left;
  FibQueueNode* child;
  uint64_t degree;  // number of children
  bool mark;        // lost a child since it became a child itself
};

// A min-queue with decrease-key through node handles.
template <typename K, typename V>
class PriorityQueue {
 public:
  using Node = FibQueueNode<K, V>;
  virtual ~PriorityQueue() = default;
  // Adds (key, value); the returned handle stays valid until the queue dies.
  virtual Node* insert(K key, V value) = 0;
  // Removes the element with the smallest key and returns its value. The
  // queue must not be empty.
  virtual V extract_min() = 0;
  // Lowers the key of the queued `node` to `key`, which must not exceed its
  // current key.
  virtual void decrease_key(Node* node, K key) = 0;
  virtual bool empty() const = 0;
};

// Hands out nodes of one page-aligned block in sequence; they are released
// together with the allocator. Only the pages actually used are touched.
class DijkstraAllocator {
 public:
  using Node = FibQueueNode<int, int>;
  // Room for `capacity` nodes.
  explicit DijkstraAllocator(size_t capacity);
  ~DijkstraAllocator();
  DijkstraAllocator(const DijkstraAllocator&) = delete;
  DijkstraAllocator& operator=(const DijkstraAllocator&) = delete;

  // The next free node (uninitialised), or null when capacity nodes are
  // already handed out.
  Node* allocate();
  size_t capacity() const { return capacity_; }

 private:
  size_t capacity_;
  Node* base_;
  size_t next_ = 0;
};

// A Fibonacci heap of (distance, node index) pairs. Equal keys come out in
// no promised order.
class FibonacciPriorityQueue : public PriorityQueue<int, int> {
 public:
  // A queue for at most `expected_size` elements: the pool and the degree
  // table are sized for it once.
  explicit FibonacciPriorityQueue(size_t expected_size);
  ~FibonacciPriorityQueue() override;

  // Throws std::length_error when expected_size elements were already
  // inserted.
  Node* insert(int key, int value) override;
  int extract_min() override;
  void decrease_key(Node* node, int key) override;
  bool empty() const override { return count_ == 0; }
  uint64_t size() const { return count_; }

 protected:
  // Moves x from the child ring of its parent y to the root ring.
  virtual void cut(Node* x, Node* y);
  // Cuts y from its parent if it already lost a child; marks it otherwise.
  virtual void cascading_cut(Node* y);

 private:
  void link_left_of_min(Node* x);
  void consolidate();

  DijkstraAllocator allocator_;
  uint64_t count_ = 0;
  size_t expected_size_;
  Node* min_ = nullptr;
  // Roots by degree while consolidating; a heap of n nodes has no degree
  // above log_phi(n).
  size_t degree_table_size_;
  Node** degree_table_;
};

}  // namespace veltrix::navigation
