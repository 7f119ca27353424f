// The XML form of node trees, written for export; there is no reader.
#pragma once

#include <ostream>

#include "base/document/node.h"

namespace base {

class XMLEncoder {
 public:
  // Appends `node` as "<name>" line, its elements in list order, "</name>"
  // line; no indentation, no attributes, every line ends with "\n".
  // Scalars: "<element>value</element>", integers in decimal, floats and
  // doubles with six significant digits ("0.123457", "2500", "1.23457e+06").
  // Texts and text-to-int map keys are escaped (&amp; &apos; &lt; &gt;
  // &quot;) and lose their control bytes other than tab, line feed and
  // carriage return, which XML 1.0 cannot carry. Maps are <key>/<value>
  // line pairs, lists one <value> line per item, node lists their
  // children's XML, each between the element's opening and closing lines;
  // a child node is its own XML with no line for the element, a null child
  // and a node map nothing.
  static void encode(const Node& node, std::ostream& out);
};

}  // namespace base
