// JSON values: a handle on one jansson node, shared by reference count, that
// turns every type mismatch into a std::runtime_error with a fixed text.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace base {
class Asset;
}  // namespace base

namespace json {

// Holds one jansson reference to a node, or nothing (an empty value). Copies
// share the node, so an edit through one copy (or through a member taken with
// operator[]) is seen through every other, including the parent document.
// Reference counts are atomic; the nodes themselves are not locked.
class Value {
 public:
  // An empty value.
  Value() = default;
  // Shares the node of `other`.
  Value(const Value& other);
  // Takes the node of `other`, which becomes empty.
  Value(Value&& other) noexcept;
  // Shares `node` (takes a reference of its own); null gives an empty value.
  explicit Value(json_t* node);
  // A new integer node.
  explicit Value(int number);
  // A new real node.
  explicit Value(double number);
  // A new string node of the bytes of `text` (inner NULs included); an empty
  // value when the text is not UTF-8.
  explicit Value(const std::string& text);
  ~Value();

  // Shares the node of `other`; self-assignment is harmless.
  Value& operator=(const Value& other);
  // Takes the node of `other`, which becomes empty.
  Value& operator=(Value&& other) noexcept;

  // A value that takes over the caller's reference to `node` (no new one).
  static Value adopt(json_t* node);
  // A new empty object; throws std::runtime_error
  // "Error: json_object() returned nullptr" when jansson has no memory.
  static Value object();
  // A new empty array; throws std::runtime_error when jansson has no memory.
  static Value array();

  // True for a value without a node (e.g. a missing member).
  bool empty() const { return node_ == nullptr; }
  // The node, still owned by this value; null when empty.
  json_t* node() const { return node_; }

  // The node's type; throws std::runtime_error "JSON value is empty" on an
  // empty value.
  json_type type() const;

  // Number of members or elements; throws "JSON value is not an array or an
  // object" otherwise.
  size_t size() const;

  // The object's keys in insertion order; throws "JSON value is not an
  // object" otherwise.
  std::vector<std::string> keys() const;

  // The element at `index`, shared; an empty value past the end. Throws
  // "JSON JSON value is not an array" when this is not an array.
  Value operator[](size_t index) const;
  // The member `key`, shared; an empty value when missing. Throws
  // "JSON JSON value is not an object" when this is not an object.
  Value operator[](const std::string& key) const;

  // Replaces the element at `index` with (a share of) `value`. Throws
  // "JSON value is not an array" when this is not an array, "JSON array index
  // out of range" when index >= size(), "JSON value to store is empty" for an
  // empty `value`; nothing changes when it throws.
  void set_value(size_t index, const Value& value);
  // Stores or replaces the member `key`. Throws "JSON value is not an
  // object" when this is not an object, "JSON value to store is empty" for an
  // empty `value`, and std::runtime_error as well when jansson refuses the key
  // (not UTF-8) or the value (this node itself).
  void set_value(const std::string& key, const Value& value);
  // Appends (a share of) `value`. Throws "JSON value is not an array" when
  // this is not an array, "JSON value to store is empty" for an empty `value`.
  void append(const Value& value);

  // The value as T, for T in: std::string (up to the first NUL; "" for null;
  // else "JSON value is not a string"), bool ("JSON value is not a boolean"),
  // int (the integer's low 32 bits), long, unsigned long (the same 64 bits)
  // (each "JSON value is not an integer"), float, double (integer or real;
  // "JSON value is not a number"). Mismatches throw std::runtime_error.
  template <typename T>
  T get() const;

  // Text with two-space indentation and keys in insertion order. Throws
  // std::logic_error for an empty value and for a node jansson will not
  // write at top level (anything but an object or an array).
  std::string dump() const;

 private:
  json_t* node_ = nullptr;
};

template <>
std::string Value::get<std::string>() const;
template <>
bool Value::get<bool>() const;
template <>
int Value::get<int>() const;
template <>
long Value::get<long>() const;
template <>
unsigned long Value::get<unsigned long>() const;
template <>
float Value::get<float>() const;
template <>
double Value::get<double>() const;

// Parses `length` bytes (an object or an array, nothing after it). Throws
// std::runtime_error "json_loads() error: <jansson's text>" when they are
// not valid JSON.
Value parse(const unsigned char* data, size_t length);

// Parses the bytes of `text`, as above.
Value parse(const std::string& text);

// Parses the asset's bytes, as above.
Value parse(std::shared_ptr<base::Asset> asset);

}  // namespace json
