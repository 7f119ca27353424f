/*
 * Writes a node tree as XML text by walking each node's element list and recursing into its
 * children. encode picks the form from the element's type code. Numbers become text in number_text
 * before they reach the output stream, so that stream's precision and locale do not alter them.
 * Texts and map keys pass through escape first, because line writes the value it is given
 * unchanged.
 */
#include "base/document/xml_encoder.h"

#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace base {

namespace {

// The default stream form whatever the caller's stream was set to.
std::string number_text(double value) {
  std::ostringstream text;
  // A new stream takes the global locale, which might write a comma for the decimal point or group
  // digits; the classic locale gives "2500" and "0.5" under any setting.
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}
std::string number_text(int32_t value) { return std::to_string(value); }
std::string number_text(int64_t value) { return std::to_string(value); }

std::string escape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  // A single pass over the input, so an inserted ampersand is not escaped a second time: "<" ends
  // as "&lt;", not "&amp;lt;".
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '\'': escaped += "&apos;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\t':
      case '\n':
      case '\r': escaped += c; break;
      // The cast below matters where char is signed: UTF-8 bytes from 0x80 up would be negative,
      // compare below 0x20 and be dropped.
      default:
        // No XML 1.0 document may hold the other control bytes, NUL
        // included, even as character references.
        if (static_cast<unsigned char>(c) >= 0x20) escaped += c;
        break;
    }
  }
  return escaped;
}

void line(std::ostream& out, const std::string& tag, const std::string& value) {
  out << '<' << tag << '>' << value << "</" << tag << ">\n";
}
void open_tag(std::ostream& out, const std::string& tag) { out << '<' << tag << ">\n"; }
void close_tag(std::ostream& out, const std::string& tag) { out << "</" << tag << ">\n"; }

template <class T>
void number_list(std::ostream& out, const std::string& tag, const std::vector<T>& items) {
  // Written even for an empty list, which gives an opening and a closing line with nothing
  // between.
  open_tag(out, tag);
  for (const T& item : items) line(out, "value", number_text(item));
  close_tag(out, tag);
}

}  // namespace

void XMLEncoder::encode(const Node& node, std::ostream& out) {
  const std::string node_name = node.name();
  open_tag(out, node_name);
  for (const ElementDescriptor& element : node.elements()) {
    switch (element.type) {
      case kElementInt32:
        line(out, element.name, number_text(*node.element_ptr<int32_t>(element)));
        break;
      case kElementInt64:
        line(out, element.name, number_text(*node.element_ptr<int64_t>(element)));
        break;
      case kElementFloat:
        line(out, element.name, number_text(double{*node.element_ptr<float>(element)}));
        break;
      case kElementDouble:
        line(out, element.name, number_text(*node.element_ptr<double>(element)));
        break;
      case kElementString:
        line(out, element.name, escape(*node.element_ptr<std::string>(element)));
        break;
      case kElementStringIntMap:
        open_tag(out, element.name);
        // The pairs are not wrapped one by one, so keys and values belong together by order alone:
        // {a: 1, b: 2} gives key a, value 1, key b, value 2.
        for (const auto& [key, value] : *node.element_ptr<StringIntMap>(element)) {
          line(out, "key", escape(key));
          line(out, "value", number_text(value));
        }
        close_tag(out, element.name);
        break;
      case kElementDoubleList:
        number_list(out, element.name, *node.element_ptr<std::vector<double>>(element));
        break;
      case kElementInt32List:
        number_list(out, element.name, *node.element_ptr<std::vector<int32_t>>(element));
        break;
      case kElementInt64List:
        number_list(out, element.name, *node.element_ptr<std::vector<int64_t>>(element));
        break;
      case kElementNodeList:
        open_tag(out, element.name);
        for (const Node* child : *node.element_ptr<NodeList>(element)) encode(*child, out);
        close_tag(out, element.name);
        break;
      case kElementNode: {
        const Node* child = *node.element_ptr<Node*>(element);
        // A null child leaves no trace in the output, unlike an empty map or list, whose tags
        // still appear.
        if (child != nullptr) encode(*child, out);
        break;
      }
      default:
        // Node maps and unknown codes are not written.
        break;
    }
  }
  close_tag(out, node_name);
}

}  // namespace base
