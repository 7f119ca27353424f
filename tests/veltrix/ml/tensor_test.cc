/*
 * Pins down how a tensor counts its elements and bytes, and how its memory is allocated, shared,
 * viewed, swapped and copied. A tensor has no memory, owns a buffer, or points at shared memory,
 * and the tests compare data pointers to see which buffer it holds after each step. A batch view
 * reports owned memory although the buffer belongs to another tensor, so the view flag has to be
 * read beside the memory type. Refused calls are matched by the text of the failed check in
 * tensor.cc.
 */
#include "veltrix/ml/tensor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "veltrix/ml/ml_test_util.h"

namespace {

using ml::Tensor;
using ml_test::expect_check;

// A model tensor without memory: counts without allocating.
Tensor unallocated(const std::vector<int>& shape, ml::TensorType type) {
  // The non-empty name is what keeps the constructor from taking a buffer; with an empty name the
  // case of 2147483647 bytes would really allocate them.
  return Tensor(shape, "t", false, false, type, ml::QuantizationParameters{});
}

TEST(TensorTest, CountsFollowShapeAndType) {
  struct Case {
    std::vector<int> shape;
    ml::TensorType type;
    int32_t elements;
    int32_t bytes;
  } cases[] = {
      {{}, ml::kTensorF32, 0, 0},
      {{2, 3}, ml::kTensorB, 6, 6},
      {{2, 3}, ml::kTensorU8, 6, 6},
      {{2, 3}, ml::kTensorI8, 6, 6},
      {{2, 3}, ml::kTensorI32, 6, 24},
      {{4, 2, 2, 3}, ml::kTensorF32, 48, 192},
      {{3, 0, 7}, ml::kTensorF32, 0, 0},
      // The largest count that fits in 32 bits.
      {{2147483647}, ml::kTensorI8, 2147483647, 2147483647},
  };
  // An empty shape counts 0 elements, not the 1 of an empty product. For {4, 2, 2, 3}, 4 * 2 * 2 *
  // 3 = 48 floats take 192 bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    Tensor tensor = unallocated(c.shape, c.type);
    EXPECT_EQ(tensor.elements(), c.elements);
    EXPECT_EQ(tensor.bytes(), c.bytes);
    // This leans on the order of the enum: types before kTensorI8 are expected to take 4 bytes and
    // the rest 1, so a new type has to be placed accordingly.
    EXPECT_EQ(tensor.element_size(), c.type < ml::kTensorI8 ? 4 : 1);
  }
}

// The element count and the byte count have separate limits: 2^29 floats pass the first and fail
// only the second.
TEST(TensorTest, RefusesNegativeDimensionsAndCountsThatWouldWrap) {
  struct Case {
    std::vector<int> shape;
    ml::TensorType type;
    const char* condition;
  } cases[] = {
      {{-1}, ml::kTensorF32, "dim >= 0"},
      {{2, -3}, ml::kTensorI8, "dim >= 0"},
      // 2^31 elements would wrap to a negative count.
      {{65536, 32768}, ml::kTensorI8, "elements < kMaxCount"},
      // 2^48 elements, which 32-bit arithmetic would see as 0.
      {{65536, 65536, 65536}, ml::kTensorF32, "elements < kMaxCount"},
      // 2^29 floats are 2^31 bytes.
      {{1 << 29}, ml::kTensorF32, "bytes < kMaxCount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    expect_check([&] { unallocated(c.shape, c.type); }, "tensor.cc", c.condition);
    // This constructor takes its buffer at once, so the same refusals apply here where a wrapped
    // count would size an allocation.
    expect_check([&] { Tensor(c.shape, true, c.type); }, "tensor.cc", c.condition);
  }
}

TEST(TensorTest, ConstructorsSetMemoryAndFlags) {
  // A default tensor already owns a non-null buffer; block -1 means that no shared block is
  // assigned.
  Tensor empty;
  EXPECT_EQ(empty.memory_type(), ml::kMemoryOwned);
  EXPECT_NE(empty.data(), nullptr);
  EXPECT_TRUE(empty.aux_flag());
  EXPECT_EQ(empty.block(), -1);

  Tensor temporary({2, 2}, false, ml::kTensorI32);
  EXPECT_EQ(temporary.memory_type(), ml::kMemoryOwned);
  // Owned buffers start on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(temporary.data()) % 64, 0u);
  EXPECT_FALSE(temporary.aux_flag());

  ml::QuantizationParameters q{{0.5f}, {3}, 0};
  // A named tensor starts without memory but already keeps its constant flag and quantization
  // parameters.
  Tensor model({4}, "x", false, true, ml::kTensorI8, q);
  EXPECT_EQ(model.memory_type(), ml::kMemoryNone);
  EXPECT_FALSE(model.is_memory_initialized());
  EXPECT_EQ(model.data(), nullptr);
  EXPECT_TRUE(model.is_constant());
  EXPECT_EQ(model.quantization().zero_point, std::vector<int64_t>{3});

  // Without a name the tensor takes its buffer at once.
  Tensor unnamed({4}, "", false, false, ml::kTensorF32, q);
  EXPECT_EQ(unnamed.memory_type(), ml::kMemoryOwned);
}

TEST(TensorTest, BatchOffsetAndView) {
  Tensor tensor({4, 2, 2, 3}, false, ml::kTensorF32);
  // The offset is in bytes: one item holds 2 * 2 * 3 = 12 floats, or 48 bytes, so item 3 starts at
  // 144.
  EXPECT_EQ(tensor.batch_offset(3), 144);
  Tensor view;
  tensor.batch_view(&view, 3);
  // The batch extent becomes 1 and the rank stays the same.
  EXPECT_EQ(view.shape(), (std::vector<int>{1, 2, 2, 3}));
  EXPECT_EQ(view.elements(), 12);
  EXPECT_EQ(view.bytes(), 48);
  EXPECT_EQ(view.data<char>(), tensor.data<char>() + 144);
  EXPECT_TRUE(view.is_view());
  EXPECT_FALSE(view.aux_flag());
  // The memory type alone does not tell who frees the buffer; only is_view() separates a view from
  // a real owner.
  EXPECT_EQ(view.memory_type(), ml::kMemoryOwned);

  Tensor vector({5}, false, ml::kTensorI32);
  // With one dimension an item is a single element, so item 2 starts at 2 * 4 = 8 bytes.
  EXPECT_EQ(vector.batch_offset(2), 8);
}

TEST(TensorTest, ViewOfTensorWithoutMemoryAllocatesItFirst) {
  Tensor tensor = unallocated({2, 3}, ml::kTensorF32);
  Tensor view;
  // Taking a view changes the source too: it must get its buffer first, or the view would have
  // nothing to point into. Item 1 starts 3 floats, or 12 bytes, in.
  tensor.batch_view(&view, 1);
  EXPECT_EQ(tensor.memory_type(), ml::kMemoryOwned);
  EXPECT_EQ(view.data<char>(), tensor.data<char>() + 12);
}

TEST(TensorTest, BatchViewRefusesAnItemOutsideTheBatch) {
  Tensor tensor({4, 3}, false, ml::kTensorF32);
  // Valid items are 0 to 3, so 4 is the first one past the end.
  for (int item : {-1, 4, 100}) {
    SCOPED_TRACE(item);
    Tensor view;
    expect_check([&] { tensor.batch_view(&view, item); }, "tensor.cc",
                 "i >= 0 && i < shape_[0]");
    // A refused call must leave the target as it was, not half turned into a view.
    EXPECT_FALSE(view.is_view());
  }
  // An empty shape has no batch extent to compare with, so it is refused before shape_[0] is read.
  Tensor scalar = unallocated({}, ml::kTensorF32);
  Tensor view;
  expect_check([&] { scalar.batch_view(&view, 0); }, "tensor.cc", "!shape_.empty()");
}

TEST(TensorTest, DestroyingAViewLeavesTheViewedBufferIntact) {
  Tensor tensor({2, 4}, false, ml::kTensorF32);
  for (int i = 0; i < 8; ++i) tensor.data<float>()[i] = static_cast<float>(i);
  {
    // The inner scope destroys the view while the tensor is still alive. Had the view freed the
    // buffer, the read after the scope would touch released memory.
    Tensor view;
    tensor.batch_view(&view, 1);
    EXPECT_EQ(view.data<float>()[0], 4.0f);
  }
  EXPECT_EQ(tensor.data<float>()[7], 7.0f);
}

TEST(TensorTest, MemoryOperations) {
  Tensor tensor = unallocated({4}, ml::kTensorF32);
  tensor.allocate();
  void* first = tensor.data();
  // Allocating again on an owned tensor keeps the buffer, so pointers taken earlier stay valid.
  tensor.allocate();
  EXPECT_EQ(tensor.data(), first);

  // An owned tensor refuses shared memory and keeps everything.
  float block[4];
  EXPECT_FALSE(tensor.set_shared_memory(2, block));
  EXPECT_EQ(tensor.data(), first);
  EXPECT_EQ(tensor.memory_type(), ml::kMemoryOwned);
  EXPECT_EQ(tensor.block(), -1);

  // Shared memory is accepted only after the owned buffer is given up; the same call was refused
  // above.
  tensor.free();
  EXPECT_EQ(tensor.memory_type(), ml::kMemoryNone);
  EXPECT_EQ(tensor.data(), nullptr);
  EXPECT_TRUE(tensor.set_shared_memory(2, block));
  EXPECT_EQ(tensor.data(), block);
  EXPECT_EQ(tensor.memory_type(), ml::kMemoryShared);
  EXPECT_EQ(tensor.block(), 2);

  // Allocating replaces the shared pointer with a buffer of its own.
  tensor.allocate();
  EXPECT_EQ(tensor.memory_type(), ml::kMemoryOwned);
  EXPECT_NE(tensor.data(), block);
}

TEST(TensorTest, SwapDataExchangesPointersOfMatchingTensors) {
  Tensor a({3}, false, ml::kTensorF32);
  Tensor b({3}, false, ml::kTensorF32);
  void* a_data = a.data();
  void* b_data = b.data();
  // Only the pointers change hands, so addresses taken before the swap now belong to the other
  // tensor.
  a.swap_data(&b);
  EXPECT_EQ(a.data(), b_data);
  EXPECT_EQ(b.data(), a_data);

  float shared[12];
  // It is built without memory because a tensor that owns a buffer would refuse the shared one.
  Tensor shared_twelve = unallocated({12}, ml::kTensorF32);
  shared_twelve.set_shared_memory(0, shared);
  Tensor view;
  Tensor batch({2, 12}, false, ml::kTensorF32);
  batch.batch_view(&view, 0);
  Tensor owned_twelve({12}, false, ml::kTensorF32);
  // The shape {1, 12} matches the view in count, type and reported memory type, which leaves the
  // view flag as the only difference.
  Tensor owned_row({1, 12}, false, ml::kTensorF32);

  Tensor ten({10}, false, ml::kTensorF32);
  Tensor twelve({12}, false, ml::kTensorF32);
  Tensor twelve_i32({12}, false, ml::kTensorI32);
  const struct {
    Tensor* left;
    Tensor* right;
    const char* condition;
  } failures[] = {
      {&ten, &twelve, "elements_ == other->elements_"},
      {&twelve, &twelve_i32, "type_ == other->type_"},
      {&owned_twelve, &shared_twelve, "memory_type_ == other->memory_type_"},
      // A view's pointer must never reach a tensor that frees its buffer.
      {&owned_row, &view, "is_view_ == other->is_view_"},
  };
  // Each pair differs in just the property its condition names, so an earlier check cannot hide
  // the one under test. Both pointers must survive the refusal.
  for (const auto& f : failures) {
    SCOPED_TRACE(f.condition);
    void* left = f.left->data();
    void* right = f.right->data();
    expect_check([&] { f.left->swap_data(f.right); }, "tensor.cc", f.condition);
    EXPECT_EQ(f.left->data(), left);
    EXPECT_EQ(f.right->data(), right);
  }
}

TEST(TensorTest, TextDump) {
  Tensor floats({2}, false, ml::kTensorF32);
  floats.data<float>()[0] = 1.5f;
  floats.data<float>()[1] = -2.0f;
  std::ostringstream out;
  out << floats;
  // The dump gives the rank, one line of index and extent per dimension, the element count, then
  // one line of index and value per element.
  EXPECT_EQ(out.str(), "1\n0 2\n2\n0 1.5\n1 -2\n");

  Tensor bytes({1, 2}, false, ml::kTensorI8);
  bytes.data<int8_t>()[0] = -128;
  bytes.data<int8_t>()[1] = 65;
  std::ostringstream out8;
  out8 << bytes;
  // Int8 values must print as numbers: streamed as a character, 65 would come out as A.
  EXPECT_EQ(out8.str(), "2\n0 1\n1 2\n2\n0 -128\n1 65\n");

  Tensor ints({2}, false, ml::kTensorI32);
  std::ostringstream refused;
  expect_check([&] { refused << ints; }, "tensor.cc", "false");
  // The type is refused before anything reaches the stream, so no partial dump is left.
  EXPECT_EQ(refused.str(), "");
}

TEST(TensorTest, CopyConstructionDuplicatesOwnedAndTakesOverOtherMemory) {
  ml::QuantizationParameters q{{0.25f}, {-1}, 0};
  // The empty name makes this constructor allocate, so the values can be written directly.
  Tensor source({2}, "", false, true, ml::kTensorF32, q);
  source.data<float>()[0] = 3.0f;
  source.data<float>()[1] = 4.0f;
  Tensor copy(source);
  EXPECT_NE(copy.data(), source.data());
  EXPECT_EQ(copy.data<float>()[1], 4.0f);
  EXPECT_TRUE(copy.is_constant());
  EXPECT_TRUE(copy.aux_flag());
  EXPECT_EQ(copy.quantization().scale, std::vector<float>{0.25f});

  float shared[2];
  Tensor planned = unallocated({2}, ml::kTensorF32);
  planned.set_shared_memory(5, shared);
  Tensor shared_copy(planned);
  EXPECT_EQ(shared_copy.data(), shared);
  EXPECT_EQ(shared_copy.memory_type(), ml::kMemoryShared);
  // The copy points at the same shared array but does not inherit block 5.
  EXPECT_EQ(shared_copy.block(), -1);
}

TEST(TensorTest, CopyAssignmentIsSafeForItselfAndForViews) {
  Tensor tensor({3}, false, ml::kTensorF32);
  for (int i = 0; i < 3; ++i) tensor.data<float>()[i] = 7.0f + i;
  Tensor& same = tensor;
  // Target and source are one object here, so releasing the target's buffer before reading the
  // source would lose the values.
  tensor = same;
  EXPECT_EQ(tensor.data<float>()[2], 9.0f);

  // A target that viewed another buffer owns the copy, and frees it.
  Tensor batch({2, 3}, false, ml::kTensorF32);
  Tensor view;
  batch.batch_view(&view, 1);
  // The view pointed 12 bytes into batch. Assignment must detach it and give it a buffer, not
  // write through into batch.
  view = tensor;
  EXPECT_FALSE(view.is_view());
  EXPECT_NE(view.data(), batch.data<char>() + 12);
  EXPECT_EQ(view.data<float>()[0], 7.0f);

  // A source that views the target's own buffer is read before it goes.
  Tensor whole({2, 2}, true, ml::kTensorF32);
  for (int i = 0; i < 4; ++i) whole.data<float>()[i] = static_cast<float>(i);
  Tensor second;
  whole.batch_view(&second, 1);
  // The target takes the source's shape {1, 2} and its values 2 and 3. Do not read second
  // afterwards, since it pointed into the buffer that whole gave up.
  whole = second;
  EXPECT_EQ(whole.shape(), (std::vector<int>{1, 2}));
  EXPECT_EQ(whole.data<float>()[0], 2.0f);
  EXPECT_EQ(whole.data<float>()[1], 3.0f);
  EXPECT_TRUE(whole.aux_flag());
}

TEST(TensorTest, CopyTensorData) {
  Tensor source({3}, false, ml::kTensorF32);
  Tensor destination({3}, false, ml::kTensorF32);
  const float values[] = {1.0f, 2.0f, 3.0f};
  std::memcpy(source.data(), values, sizeof values);
  ml::copy_tensor_data(&source, &destination);
  EXPECT_EQ(std::memcmp(destination.data(), values, sizeof values), 0);

  Tensor small({2}, false, ml::kTensorF32);
  // The source holds 12 bytes and the destination 8; the check compares bytes and does not cut the
  // copy short.
  expect_check([&] { ml::copy_tensor_data(&source, &small); }, "tensor.cc",
               "destination->bytes() >= bytes");
}

}  // namespace
