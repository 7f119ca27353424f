/*
 * Implements the handles on jansson nodes and the parsing and writing of JSON text. Nodes made by
 * parse, object and array arrive with one reference, which adopt takes over; copies and looked-up
 * members add their own, and the destructor gives one back. Accessors check the node's type before
 * touching it, and the setters store a reference made by new_reference, so container and caller
 * each own one.
 */
#include "base/json.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace json {

namespace {

// Being noreturn, it can end a function that returns a value, as in size().
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// jansson's *_new setters steal the reference even when they refuse, so the
// stored node gets a reference of its own first and the caller's stays valid.
json_t* new_reference(const Value& value) {
  // Checked here so that an empty value gets its own message rather than the setter's general
  // refusal.
  if (value.empty())
    fail("JSON value to store is empty");
  return json_incref(value.node());
}

}  // namespace

// json_incref passes null through, so copying an empty value gives an empty value.
Value::Value(const Value& other) : node_(json_incref(other.node_)) {}

Value::Value(Value&& other) noexcept : node_(other.node_) {
  // Without this both destructors would release the same reference.
  other.node_ = nullptr;
}

Value::Value(json_t* node) : node_(json_incref(node)) {}

Value::Value(int number) : node_(json_integer(number)) {}

Value::Value(double number) : node_(json_real(number)) {}

Value::Value(const std::string& text)
    : node_(json_stringn(text.data(), text.size())) {}

Value::~Value() { json_decref(node_); }

Value& Value::operator=(const Value& other) {
  // Take the new reference before dropping the old one: the two may share.
  json_t* node = json_incref(other.node_);
  json_decref(node_);
  node_ = node;
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  // On self-move the body would release the node and then leave this value empty.
  if (this != &other) {
    json_decref(node_);
    node_ = other.node_;
    other.node_ = nullptr;
  }
  return *this;
}

Value Value::adopt(json_t* node) {
  // Value(node) would take a second reference and the node would never be freed, so the pointer is
  // set directly.
  Value value;
  value.node_ = node;
  return value;
}

Value Value::object() {
  json_t* node = json_object();
  if (!node)
    fail("Error: json_object() returned nullptr");
  return adopt(node);
}

Value Value::array() {
  json_t* node = json_array();
  if (!node)
    fail("Error: json_array() returned nullptr");
  return adopt(node);
}

json_type Value::type() const {
  if (!node_)
    fail("JSON value is empty");
  return json_typeof(node_);
}

size_t Value::size() const {
  // jansson's json_is_* tests are false for null, so here and in the accessors below an empty
  // value ends in the type error.
  if (json_is_object(node_))
    return json_object_size(node_);
  if (json_is_array(node_))
    return json_array_size(node_);
  fail("JSON value is not an array or an object");
}

std::vector<std::string> Value::keys() const {
  if (!json_is_object(node_))
    fail("JSON value is not an object");
  std::vector<std::string> keys;
  keys.reserve(json_object_size(node_));
  for (void* it = json_object_iter(node_); it;
       it = json_object_iter_next(node_, it))
    keys.emplace_back(json_object_iter_key(it));
  return keys;
}

Value Value::operator[](size_t index) const {
  if (!json_is_array(node_))
    fail("JSON JSON value is not an array");
  // json_array_get lends its reference, or returns null past the end; the constructor takes one of
  // its own, so the element can outlive the array.
  return Value(json_array_get(node_, index));
}

Value Value::operator[](const std::string& key) const {
  if (!json_is_object(node_))
    fail("JSON JSON value is not an object");
  // The key is passed as a C string, so it ends at its first NUL.
  return Value(json_object_get(node_, key.c_str()));
}

void Value::set_value(size_t index, const Value& value) {
  if (!json_is_array(node_))
    fail("JSON value is not an array");
  if (index >= json_array_size(node_))
    fail("JSON array index out of range");
  // new_reference runs before the setter, so an empty value throws while the array is still
  // unchanged.
  if (json_array_set_new(node_, index, new_reference(value)) != 0)
    fail("JSON array refused the value");
}

void Value::set_value(const std::string& key, const Value& value) {
  if (!json_is_object(node_))
    fail("JSON value is not an object");
  if (json_object_set_new(node_, key.c_str(), new_reference(value)) != 0)
    fail("JSON object refused the member");
}

void Value::append(const Value& value) {
  if (!json_is_array(node_))
    fail("JSON value is not an array");
  if (json_array_append_new(node_, new_reference(value)) != 0)
    fail("JSON array refused the value");
}

template <>
std::string Value::get<std::string>() const {
  // Only a JSON null reads as ""; a missing member has no node and throws below.
  if (json_is_null(node_))
    return std::string();
  if (!json_is_string(node_))
    fail("JSON value is not a string");
  return std::string(json_string_value(node_));
}

template <>
bool Value::get<bool>() const {
  if (!json_is_boolean(node_))
    fail("JSON value is not a boolean");
  return json_is_true(node_);
}

template <>
int Value::get<int>() const {
  if (!json_is_integer(node_))
    fail("JSON value is not an integer");
  // Callers rely on the low 32 bits only (2^32 + 1 reads as 1).
  return static_cast<int32_t>(static_cast<uint64_t>(json_integer_value(node_)));
}

template <>
long Value::get<long>() const {
  if (!json_is_integer(node_))
    fail("JSON value is not an integer");
  return static_cast<long>(json_integer_value(node_));
}

template <>
unsigned long Value::get<unsigned long>() const {
  if (!json_is_integer(node_))
    fail("JSON value is not an integer");
  // A negative integer wraps: a stored -1 reads as the largest unsigned long.
  return static_cast<unsigned long>(json_integer_value(node_));
}

template <>
float Value::get<float>() const {
  if (!json_is_number(node_))
    fail("JSON value is not a number");
  return static_cast<float>(json_number_value(node_));
}

template <>
double Value::get<double>() const {
  if (!json_is_number(node_))
    fail("JSON value is not a number");
  return json_number_value(node_);
}

std::string Value::dump() const {
  if (!node_)
    throw std::logic_error("JSON value is empty");
  char* text = json_dumps(node_, JSON_INDENT(2) | JSON_PRESERVE_ORDER);
  // Without JSON_ENCODE_ANY in the flags, jansson returns null for a bare string, number, boolean
  // or null.
  if (!text)
    throw std::logic_error("json_dumps() returned nullptr");
  std::string result(text);
  // json_dumps hands over an allocated buffer, which is released once result holds a copy.
  std::free(text);
  return result;
}

Value parse(const unsigned char* data, size_t length) {
  json_error_t error;
  json_t* node =
      json_loadb(reinterpret_cast<const char*>(data), length, 0, &error);
  // error is filled in by jansson on failure, so its text is read only on this path.
  if (!node)
    throw std::runtime_error(fmt::format("json_loads() error: {}", error.text));
  // json_loadb returns a new reference, so it is adopted rather than shared.
  return Value::adopt(node);
}

Value parse(const std::string& text) {
  // The explicit length lets jansson see bytes after an inner NUL instead of stopping there.
  return parse(reinterpret_cast<const unsigned char*>(text.data()),
               text.size());
}

}  // namespace json
