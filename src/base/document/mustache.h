// A small template engine: a tree of named values (Object and its
// subclasses) and a reduced mustache dialect that renders them to text.
//
// Dialect: "{{name}}" variables, "{{#name}}...{{/name}}" sections,
// "{{^name}}...{{/name}}" inverted sections, "{{#name[i]}}" indexed sections,
// "{{>path}}" partials read from the loaded resource archives at parse time,
// "{{$key}}" message-table texts and "{{{name}}}" raw variables. There are no
// comments, no delimiter changes, no dotted names and no standalone-line
// handling. Truth is presence: a section over any scalar (0 and "" included)
// renders once, an inverted section renders only when no scope holds the
// name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace mustache {

// The kind of a value; the renderer dispatches on it, never on the class.
enum ObjectType : int32_t {
  kObjectValue = 0,
  kObjectArray = 1,
  kObjectHashMap = 2,
};

// What the renderer does to the text of "{{name}}" variables. Template text,
// "{{{name}}}" raw variables and "{{$key}}" message texts (the project's own,
// which may carry markup) are never escaped.
enum class Escaping {
  kNone,  // plain text: values byte for byte
  kHtml,  // &, <, >, " and ' become character references
};

// `text` with &, <, >, " and ' as character references: what Escaping::kHtml
// does to a variable.
std::string html_escape(std::string_view text);

// Base of every template value. Values are not copyable; a container owns
// what it holds and deletes it with itself.
class Object {
 public:
  explicit Object(ObjectType type) : type_(type) {}
  virtual ~Object() = default;

  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ObjectType type() const { return type_; }

  // Writes the value with the stream's own formatting; containers write
  // nothing.
  virtual void render(std::ostream& out) const;

  // The value as text, for diagnostics and tests (see the subclasses).
  virtual std::string str() const = 0;

 private:
  const ObjectType type_;
};

namespace detail {

// Base of the scalars.
class Value : public Object {
 public:
  Value() : Object(kObjectValue) {}
};

}  // namespace detail

// One scalar: T is std::string, int, long, float or double (no other type is
// instantiated). Written with default stream settings: integers in decimal;
// float widened to double; floating values with six significant digits,
// scientific below 1e-4 and from 1e6 on, no trailing zeros (2.5, 1e+06, 0.1);
// strings byte for byte, unquoted.
template <typename T>
class Value : public detail::Value {
 public:
  explicit Value(const T& value) : value_(value) {}

  const T& value() const { return value_; }

  void render(std::ostream& out) const override;
  // The characters render() writes to a stream with default settings.
  std::string str() const override;

 private:
  T value_;
};

extern template class Value<std::string>;
extern template class Value<int>;
extern template class Value<long>;
extern template class Value<float>;
extern template class Value<double>;

// An ordered list of owned values; elements may be null.
class Array : public Object {
 public:
  Array() : Object(kObjectArray) {}

  // Appends `value` and owns it; if appending fails, `value` is deleted and
  // the exception passes on.
  void append(Object* value);

  size_t size() const { return values_.size(); }
  // The element at `index`, which must be below size(); may be null.
  Object* at(size_t index) const { return values_[index].get(); }

  // "[" + the elements' str() joined by "," + "]"; a null element adds "".
  std::string str() const override;

 private:
  std::vector<std::unique_ptr<Object>> values_;
};

// Owned values by key, in byte-wise key order (a prefix sorts first).
class HashMap : public Object {
 public:
  HashMap() : Object(kObjectHashMap) {}

  // Stores `value` under `key` and owns it, deleting a value the key held
  // before. If storing fails, `value` is deleted and the exception passes
  // on. A null value reads as absent.
  void set(const std::string& key, Object* value);

  // The value stored under exactly `key`, or null.
  Object* get(const std::string& key) const;

  // "{" + "\"key\": " + value str() + "," per entry in key order + "}"
  // (the last entry keeps its comma; strings are unquoted).
  std::string str() const override;

 private:
  std::map<std::string, std::unique_ptr<Object>> values_;
};

// One render may push at most this many scopes: n nested sections over a
// list of two already make 2^n passes.
constexpr int kMaxScopes = 1 << 18;

// The render scopes, innermost first; the stack does not own them.
class ContextStack {
 public:
  // Makes `scope` the innermost scope; null is allowed and holds nothing.
  // Throws std::runtime_error "template renders more than 262144 scopes"
  // at push kMaxScopes + 1 of the stack's life.
  void push(const Object* scope);
  // Drops the innermost scope; nothing when there is none.
  void pop();

  // The value under exactly `name` in the innermost hash-map scope that
  // holds it, or null. Scopes that are not hash maps (the scalars of an
  // array a section walks) are skipped. Names are never split at dots.
  const Object* find(const std::string& name) const;

 private:
  std::deque<const Object*> scopes_;
  int pushes_ = 0;
};

// One node of a parsed template.
class Element {
 public:
  Element() = default;
  virtual ~Element() = default;

  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // Writes this element's output for the scopes in `stack`, which it
  // leaves as it found them.
  virtual void render(ContextStack& stack, std::ostream& out,
                      Escaping escaping) const = 0;
};

// Owned child elements rendered in order; the root of every parsed template.
class ContainerElement : public Element {
 public:
  // Appends `element` and owns it; if appending fails, `element` is deleted
  // and the exception passes on.
  void append(Element* element);

  size_t size() const { return children_.size(); }
  const Element* at(size_t index) const { return children_[index].get(); }

  void render(ContextStack& stack, std::ostream& out, Escaping escaping) const override;

 private:
  std::vector<std::unique_ptr<Element>> children_;
};

// Literal template text, written unchanged.
class TextElement : public Element {
 public:
  explicit TextElement(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }

  void render(ContextStack& stack, std::ostream& out, Escaping escaping) const override;

 private:
  std::string text_;
};

// "{{name}}" or, with `raw`, "{{{name}}}": writes a scalar found under the
// name (escaped as asked unless raw); an array, a hash map or a missing name
// writes nothing.
class VariableElement : public Element {
 public:
  VariableElement(std::string name, bool raw) : name_(std::move(name)), raw_(raw) {}

  const std::string& name() const { return name_; }
  bool raw() const { return raw_; }

  void render(ContextStack& stack, std::ostream& out, Escaping escaping) const override;

 private:
  std::string name_;
  bool raw_;
};

// "{{$key}}": the message table's text for the key with four empty
// parameters (the key itself when the table lacks it); scopes are not read.
class StringTableElement : public Element {
 public:
  explicit StringTableElement(std::string key) : key_(std::move(key)) {}

  const std::string& key() const { return key_; }

  void render(ContextStack& stack, std::ostream& out, Escaping escaping) const override;

 private:
  std::string key_;
};

// "{{#name}}": nothing when the name is missing; a hash map becomes the
// innermost scope for one pass; an array gives one pass per element with
// that element as the innermost scope; any scalar gives one pass with the
// scopes unchanged.
class SectionElement : public Element {
 public:
  explicit SectionElement(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  ContainerElement* children() { return &children_; }
  const ContainerElement* children() const { return &children_; }

  void render(ContextStack& stack, std::ostream& out, Escaping escaping) const override;

 private:
  std::string name_;
  ContainerElement children_;
};

// "{{#name[index]}}": one pass with element `index` of the array under the
// name as the innermost scope; nothing when the name is missing or not an
// array, the index is negative or not below the size, or the element is
// null.
class SubscriptElement : public SectionElement {
 public:
  SubscriptElement(std::string name, int32_t index)
      : SectionElement(std::move(name)), index_(index) {}

  int32_t index() const { return index_; }

  void render(ContextStack& stack, std::ostream& out, Escaping escaping) const override;

 private:
  int32_t index_;
};

// "{{^name}}": one pass with the scopes unchanged when no scope holds the
// name; any value found (an empty array or a 0 too) suppresses it.
class InvertedSectionElement : public Element {
 public:
  explicit InvertedSectionElement(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  ContainerElement* children() { return &children_; }
  const ContainerElement* children() const { return &children_; }

  void render(ContextStack& stack, std::ostream& out, Escaping escaping) const override;

 private:
  std::string name_;
  ContainerElement children_;
};

// Partials may include partials up to this depth; the template itself is
// depth 0.
constexpr int kMaxPartialDepth = 16;
// Open sections and partials on any path from the root, together, may not
// exceed this, which bounds the renderer's recursion.
constexpr int kMaxNesting = 100;

// Parses `template_text` (up to its first NUL byte) into a new element tree
// that the caller owns. A close tag closes the innermost open section
// whatever its name, and is ignored when none is open; sections still open
// at the end close there. "{{>path}}" is replaced by the parsed asset at
// `path` from the AssetManager.
// Throws std::length_error for a "{{" without a "}}" after it (or "{{{"
// without "}}}"); std::runtime_error for a missing partial (the asset
// manager's "Unable to find asset ..."), a partial that includes itself
// directly or through others, partials nested deeper than kMaxPartialDepth,
// or nesting deeper than kMaxNesting.
std::unique_ptr<ContainerElement> parse(const std::string& template_text);

// Parses `template_text` and renders it with `context` as the outermost
// scope (the caller keeps it; it is not changed). Every call parses anew.
// Throws what parse() throws, with nothing rendered, and what push()
// throws for a render of more than kMaxScopes scopes.
std::string render(const std::string& template_text, const Object* context,
                   Escaping escaping);

}  // namespace mustache
