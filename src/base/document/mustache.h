// Template values: the tree of named values that nodes and documents fill
// for the report templates. A container owns what it holds.
//
// Only the value model lives here for now; the template parser and renderer
// join it in this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace mustache {

enum ObjectType : int32_t {
  kObjectValue = 0,
  kObjectArray = 1,
  kObjectHashMap = 2,
};

// Base of every value. Renderers dispatch on `type_`, never on the class.
class Object {
 public:
  explicit Object(int32_t type) : type_(type) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  // Writes the value to `out`; containers write nothing.
  virtual void render(std::ostream& out) const {}
  // The value as text (containers: a bracketed listing of their members).
  virtual std::string str() const = 0;

  int32_t type_;
};

namespace detail {

// Base of the scalar values.
class Value : public Object {
 public:
  Value() : Object(kObjectValue) {}
};

}  // namespace detail

// One scalar (std::string, int, long, float or double), written with the
// stream's default formatting: six significant digits for floating values.
template <class T>
class Value : public detail::Value {
 public:
  explicit Value(const T& value) : value_(value) {}

  void render(std::ostream& out) const override { out << value_; }
  std::string str() const override {
    std::ostringstream out;
    out << value_;
    return out.str();
  }

 private:
  T value_;
};

// An ordered list of owned values.
class Array : public Object {
 public:
  Array() : Object(kObjectArray) {}
  ~Array() override {
    for (Object* value : values_) delete value;
  }

  // Takes ownership of `value` and appends it.
  void append(Object* value) {
    try {
      values_.push_back(value);
    } catch (...) {
      delete value;
      throw;
    }
  }
  size_t size() const { return values_.size(); }
  // No bounds check: test size() first.
  Object* at(size_t index) const { return values_[index]; }

  // "[" members' str() joined by "," "]".
  std::string str() const override {
    std::string text = "[";
    for (size_t i = 0; i < values_.size(); ++i) {
      if (i > 0) text += ",";
      if (values_[i] != nullptr) text += values_[i]->str();
    }
    return text + "]";
  }

 private:
  std::vector<Object*> values_;
};

// Owned values by key, in byte-wise key order.
class HashMap : public Object {
 public:
  HashMap() : Object(kObjectHashMap) {}
  ~HashMap() override {
    for (auto& entry : values_) delete entry.second;
  }

  // Takes ownership of `value` and stores it under `key`, deleting the value
  // the key held before. When the insertion throws, `value` is deleted.
  void set(const std::string& key, Object* value) {
    try {
      Object*& slot = values_[key];
      delete slot;
      slot = value;
    } catch (...) {
      delete value;
      throw;
    }
  }
  // The value stored under exactly `key`, or null.
  Object* get(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : it->second;
  }

  // "{" then "\"key\": value," per entry (the last one too) "}".
  std::string str() const override {
    std::string text = "{";
    for (const auto& [key, value] : values_)
      text += "\"" + key + "\": " + (value != nullptr ? value->str() : "") + ",";
    return text + "}";
  }

 private:
  std::map<std::string, Object*> values_;
};

}  // namespace mustache
