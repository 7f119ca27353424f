/*
 * Parses a template into a tree of elements, then renders it by walking that tree against a stack
 * of scopes. parse() appends elements to the current container; a section or partial makes a
 * nested container current until its close tag or the end of its text. render() pushes the context
 * as the outermost scope, and sections look their name up in the stack, push the map or array
 * element they found and render their children. Values are read only while rendering, whereas
 * partials are loaded while parsing. Nesting depth is checked during parsing, the number of scopes
 * during rendering.
 */
#include "base/document/mustache.h"

#include <climits>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/asset_manager.h"
#include "base/string_table.h"
#include "base/string_util.h"

namespace mustache {
namespace {

// parse_index() leans on this too: comparing with INT_MAX tells something only when long is wider
// than int.
static_assert(sizeof(int) == 4 && sizeof(long) == 8, "Value<int> and Value<long> are 32 and 64 bits");

// Makes `scope` the innermost scope for one pass over `children`; the scope
// goes again even when rendering throws.
void render_in_scope(ContextStack& stack, const Object* scope, const ContainerElement& children,
                     std::ostream& out, Escaping escaping) {
  struct Pop {
    ContextStack& stack;
    ~Pop() { stack.pop(); }
  };
  // The push comes before the guard exists. push() throws before it adds the scope, so a pop after
  // a failed push would remove the enclosing scope instead.
  stack.push(scope);
  Pop pop{stack};
  children.render(stack, out, escaping);
}

// The index of "{{#name[ index ]}}" as strtol reads it (sign and digits, no
// digits gives 0), clamped so that an index too large for 32 bits cannot wrap
// around into an array's range.
int32_t parse_index(const std::string& text) {
  // strtol stops at the limits of long by itself, so longer digit strings end up clamped as well:
  // "4294967296" gives INT_MAX, not 0.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < INT_MIN) return INT_MIN;
  if (value > INT_MAX) return INT_MAX;
  return static_cast<int32_t>(value);
}

// Templates are NUL-terminated texts: nothing after a NUL byte counts.
std::string up_to_nul(const std::string& text) { return text.substr(0, text.find('\0')); }

enum class TagKind { kVariable, kRawVariable, kSection, kInverted, kClose, kPartial, kMessage };

struct Tag {
  TagKind kind;
  std::string name;  // trimmed
  size_t end;        // just past the closing braces
};

// Reads the tag whose "{{" starts at `open`.
Tag read_tag(const std::string& text, size_t open) {
  size_t start = open + 2;
  // The NUL stands for a text that ends right after the braces. It matches no case, so the tag
  // counts as a variable and the missing closer is reported below.
  const char sigil = start < text.size() ? text[start] : '\0';
  std::string_view closer = "}}";
  TagKind kind = TagKind::kVariable;
  switch (sigil) {
    case '#': kind = TagKind::kSection; break;
    case '^': kind = TagKind::kInverted; break;
    case '/': kind = TagKind::kClose; break;
    case '>': kind = TagKind::kPartial; break;
    case '$': kind = TagKind::kMessage; break;
    case '{':
      kind = TagKind::kRawVariable;
      closer = "}}}";
      break;
    default: break;
  }
  // Each kind but the plain variable has one sigil byte to step over. For "{{#a}}" at byte 0,
  // start goes from 2 to 3, close is 4, the name is "a" and end is 6.
  if (kind != TagKind::kVariable) ++start;
  const size_t close = text.find(closer, start);
  if (close == std::string::npos)
    throw std::length_error("Template tag at byte " + std::to_string(open) + " is not closed by \"" +
                            std::string(closer) + "\"");
  return {kind, base::trim(text.substr(start, close - start)), close + closer.size()};
}

// "name[index]" with at least one byte between the first "[" and the first
// "]" is indexed; anything else (empty brackets, "]" before "[") is a plain
// section name, brackets included.
SectionElement* make_section(const std::string& name) {
  const size_t open = name.find('[');
  const size_t close = name.find(']');
  // "items[ 2 ]" has open 5 and close 9, so the three bytes between them are trimmed and read as
  // 2. In "a[]" close is only open + 1, which makes it a plain name. The caller must hand the raw
  // pointer to append() at once.
  if (open != std::string::npos && close != std::string::npos && close >= open + 2)
    return new SubscriptElement(base::trim(name.substr(0, open)),
                                parse_index(base::trim(name.substr(open + 1, close - open - 1))));
  return new SectionElement(name);
}

// One template being parsed: the root template or a partial inside it.
struct Frame {
  std::string text;
  std::string partial;  // asset path; "" for the root template
  int depth_at_root;    // sections and partials open around this frame's root
  size_t pos = 0;
  // Borrowed from the tree, which owns it. Containers live inside heap-allocated elements, so the
  // pointer stays valid when a parent's child list grows.
  ContainerElement* current;
  std::vector<ContainerElement*> open;  // the containers that close tags return to

  // A partial counts as a level of its own: with two sections open in the root, its frame starts
  // at depth 3, and a section inside it asks for depth 4.
  int depth() const { return depth_at_root + static_cast<int>(open.size()); }
};

// Callers pass the depth the new container would have, so level 100 is allowed and level 101
// throws.
void require_nesting(int depth) {
  if (depth > kMaxNesting)
    throw std::runtime_error("Template nests sections and partials deeper than " +
                             std::to_string(kMaxNesting) + " levels");
}

}  // namespace

// Escaping twice changes the text, because the & of the first pass is escaped again; a value must
// pass through here once. Bytes of multi-byte UTF-8 characters match no case and are copied.
std::string html_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

void Object::render(std::ostream&) const {}

template <typename T>
void Value<T>::render(std::ostream& out) const {
  if constexpr (std::is_same_v<T, float>)
    out << static_cast<double>(value_);
  else
    out << value_;
}

template <typename T>
std::string Value<T>::str() const {
  // A fresh stream keeps the precision or flags of a caller's stream out of the text.
  std::ostringstream out;
  render(out);
  return out.str();
}

// The member bodies above are not visible to other translation units, so a further scalar type
// needs a line here and an extern declaration in the header, or it fails to link.
template class Value<std::string>;
template class Value<int>;
template class Value<long>;
template class Value<float>;
template class Value<double>;

void Array::append(Object* value) {
  std::unique_ptr<Object> owned(value);
  values_.push_back(std::move(owned));
}

std::string Array::str() const {
  std::string text = "[";
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) text += ',';
    // A null element still leaves its commas: 1, null, 3 gives "[1,,3]".
    if (values_[i]) text += values_[i]->str();
  }
  return text + "]";
}

void HashMap::set(const std::string& key, Object* value) {
  std::unique_ptr<Object> owned(value);
  // try_emplace leaves `owned` untouched when the key already exists, and the lines below depend
  // on that; emplace gives no such promise.
  auto [it, inserted] = values_.try_emplace(key, std::move(owned));
  if (inserted) return;
  if (it->second.get() == value) {
    owned.release();  // the same value again: keep it, do not delete it
    return;
  }
  // Deletes the old value, so a pointer obtained earlier from get() for this key dangles
  // afterwards.
  it->second = std::move(owned);
}

Object* HashMap::get(const std::string& key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? nullptr : it->second.get();
}

std::string HashMap::str() const {
  std::string text = "{";
  for (const auto& [key, value] : values_) {
    text += '"';
    text += key;
    text += "\": ";
    if (value) text += value->str();
    text += ',';
  }
  return text + "}";
}

void ContextStack::push(const Object* scope) {
  // pop() does not lower this count, so it limits the total work of a render, not its depth. Three
  // nested sections over lists of two push 2 + 4 + 8 scopes, 15 with the context. The throw comes
  // before the scope is stored, which render_in_scope() relies on.
  if (++pushes_ > kMaxScopes)
    throw std::runtime_error("template renders more than " + std::to_string(kMaxScopes) +
                             " scopes");
  scopes_.push_front(scope);
}

void ContextStack::pop() {
  if (!scopes_.empty()) scopes_.pop_front();
}

const Object* ContextStack::find(const std::string& name) const {
  for (const Object* scope : scopes_) {
    if (!scope || scope->type() != kObjectHashMap) continue;
    // A key stored with a null value does not hide an outer one: the search goes on to the next
    // scope.
    if (const Object* value = static_cast<const HashMap*>(scope)->get(name)) return value;
  }
  return nullptr;
}

void ContainerElement::append(Element* element) {
  std::unique_ptr<Element> owned(element);
  children_.push_back(std::move(owned));
}

void ContainerElement::render(ContextStack& stack, std::ostream& out, Escaping escaping) const {
  for (const auto& child : children_) child->render(stack, out, escaping);
}

void TextElement::render(ContextStack&, std::ostream& out, Escaping) const {
  out.write(text_.data(), static_cast<std::streamsize>(text_.size()));
}

void VariableElement::render(ContextStack& stack, std::ostream& out, Escaping escaping) const {
  const Object* value = stack.find(name_);
  if (!value || value->type() != kObjectValue) return;
  // The raw branch formats on `out` itself, the other through str(). Both produce the same digits
  // as long as `out` has default settings, as the stream made in render() has.
  if (raw_ || escaping == Escaping::kNone)
    value->render(out);
  else
    out << html_escape(value->str());
}

void StringTableElement::render(ContextStack&, std::ostream& out, Escaping) const {
  // The table is asked at each pass, not at parse time: inside a section over three items it is
  // asked three times.
  out << base::StringTable::instance()->get_string(key_, "", "", "", "");
}

void SectionElement::render(ContextStack& stack, std::ostream& out, Escaping escaping) const {
  const Object* value = stack.find(name_);
  if (!value) return;
  switch (value->type()) {
    case kObjectHashMap:
      render_in_scope(stack, value, children_, out, escaping);
      break;
    case kObjectArray: {
      const auto* array = static_cast<const Array*>(value);
      // A null element still gets its pass, in which names resolve through the outer scopes only;
      // SubscriptElement renders nothing for one.
      for (size_t i = 0; i < array->size(); ++i)
        render_in_scope(stack, array->at(i), children_, out, escaping);
      break;
    }
    case kObjectValue:
      // No scope is pushed, so a section over a scalar does not count towards kMaxScopes.
      children_.render(stack, out, escaping);
      break;
  }
}

void SubscriptElement::render(ContextStack& stack, std::ostream& out, Escaping escaping) const {
  const Object* value = stack.find(name());
  if (!value || value->type() != kObjectArray || index_ < 0) return;
  const auto* array = static_cast<const Array*>(value);
  // The range test has to come first, since at() does not check its index. With two elements,
  // index 2 renders nothing.
  if (static_cast<size_t>(index_) >= array->size() || !array->at(static_cast<size_t>(index_))) return;
  render_in_scope(stack, array->at(static_cast<size_t>(index_)), *children(), out, escaping);
}

void InvertedSectionElement::render(ContextStack& stack, std::ostream& out,
                                    Escaping escaping) const {
  // An empty array counts as found, so neither "{{#items}}" nor "{{^items}}" renders anything for
  // it.
  if (!stack.find(name_)) children_.render(stack, out, escaping);
}

// Partials are parsed in place of their tag through an explicit stack of
// frames rather than by recursion, with the paths of the partials being
// parsed as the guard against a partial that includes itself.
std::unique_ptr<ContainerElement> parse(const std::string& template_text) {
  auto root = std::make_unique<ContainerElement>();
  // The last frame is the innermost text; the frames below it wait at the byte after their partial
  // tag.
  std::vector<Frame> frames;
  frames.push_back(Frame{up_to_nul(template_text), "", 0, 0, root.get(), {}});
  std::set<std::string> active;

  while (!frames.empty()) {
    Frame& frame = frames.back();
    const size_t open = frame.text.find("{{", frame.pos);
    if (open == std::string::npos) {
      // Sections still open end here, keeping the trailing text.
      frame.current->append(new TextElement(frame.text.substr(frame.pos)));
      // Forgetting the path here lets the same partial be used again later on; only one that is
      // still being parsed counts as including itself.
      active.erase(frame.partial);
      frames.pop_back();
      continue;
    }
    // The text may be empty, and it is appended all the same: "{{a}}{{b}}" gives five children,
    // three of them empty texts. Code that indexes children must allow for that.
    frame.current->append(new TextElement(frame.text.substr(frame.pos, open - frame.pos)));
    Tag tag = read_tag(frame.text, open);
    // Must happen before the switch: a partial pushes its own frame there, and this one later
    // resumes from `pos`.
    frame.pos = tag.end;

    switch (tag.kind) {
      case TagKind::kSection:
      case TagKind::kInverted: {
        // Tested before the section is allocated, so nothing needs freeing when it throws.
        require_nesting(frame.depth() + 1);
        ContainerElement* children;
        if (tag.kind == TagKind::kSection) {
          SectionElement* section = make_section(tag.name);
          // append() owns the section from here on. If it throws, the section is already deleted,
          // so its children may be taken only afterwards.
          frame.current->append(section);
          children = section->children();
        } else {
          auto* inverted = new InvertedSectionElement(std::move(tag.name));
          frame.current->append(inverted);
          children = inverted->children();
        }
        frame.open.push_back(frame.current);
        frame.current = children;
        break;
      }
      case TagKind::kClose:
        // Closes the innermost open section whatever its name; a stray close
        // tag has nothing to return to and is dropped.
        if (!frame.open.empty()) {
          frame.current = frame.open.back();
          frame.open.pop_back();
        }
        break;
      case TagKind::kPartial: {
        // The root frame is counted, so a partial named in the root has depth 1. Depth 16 still
        // passes and 17 throws.
        const int depth = static_cast<int>(frames.size());
        if (active.count(tag.name))
          throw std::runtime_error("Partial \"" + tag.name + "\" includes itself");
        if (depth > kMaxPartialDepth)
          throw std::runtime_error("Partial \"" + tag.name + "\" is nested deeper than " +
                                   std::to_string(kMaxPartialDepth) + " partials");
        require_nesting(frame.depth() + 1);
        std::string text =
            up_to_nul(base::AssetManager::instance()->find(base::AssetPath(tag.name))->string());
        auto* container = new ContainerElement;
        frame.current->append(container);
        // Read before the push below, which may move the frames in memory. The extra 1 is the
        // container just appended.
        const int depth_at_root = frame.depth() + 1;
        // The path must be copied into the set before the next statement moves it into the frame.
        active.insert(tag.name);
        // `frame` dangles from here on.
        frames.push_back(Frame{std::move(text), std::move(tag.name), depth_at_root, 0, container, {}});
        break;
      }
      case TagKind::kMessage:
        frame.current->append(new StringTableElement(std::move(tag.name)));
        break;
      case TagKind::kVariable:
      case TagKind::kRawVariable:
        frame.current->append(
            new VariableElement(std::move(tag.name), tag.kind == TagKind::kRawVariable));
        break;
    }
  }
  return root;
}

std::string render(const std::string& template_text, const Object* context, Escaping escaping) {
  const std::unique_ptr<ContainerElement> root = parse(template_text);
  std::ostringstream out;
  ContextStack stack;
  // A null context is allowed: find() steps over it, so variables write nothing and inverted
  // sections render.
  stack.push(context);
  root->render(stack, out, escaping);
  return out.str();
}

}  // namespace mustache
