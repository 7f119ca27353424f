// Filling nodes from XML elements: each input socket of a node reads the
// attribute of the same name, converted by the socket's type.
#pragma once

#include <map>
#include <string>

#include <pugixml.hpp>

#include "kits/cycles/node.h"

namespace ccl {

// The names known to one reader scope: node references in attributes are
// looked up here, and named nodes are registered here.
struct XMLReader {
  std::map<std::string, Node*> node_map;
};

// Sets the node's name from the "name" attribute, then every input socket
// that has an attribute of its exact name:
// - BOOLEAN: "true" or "1" (any case) give true, anything else false;
// - INT: strtol of the text (0 without digits), limited to the int range;
//   UINT: the same, a negative value as 0;
// - FLOAT: strtod, narrowed to float;
// - COLOR, VECTOR, POINT, NORMAL, POINT2, TRANSFORM: a list of 3, 3, 3, 3, 2
//   or 12 (three rows) numbers split at blanks and tabs; a list of another
//   length leaves the value unchanged;
// - INT_ARRAY, FLOAT_ARRAY, POINT_ARRAY: all numbers (points take three
//   each; a partial trailing point is dropped);
// - STRING: the text as is;
// - ENUM: the keyword, matched ignoring case; an unknown keyword prints
//   "Unknown value \"<v>\" for attribute \"<socket>\" of \"<node>\".\n" to
//   stderr and leaves the value;
// - NODE, NODE_ARRAY: names looked up in node_map; a name that is missing or
//   names a node of another type prints "Unknown node \"<v>\" for attribute
//   \"<socket>\".\n" and is skipped;
// - CLOSURE sockets carry no value and are not read.
// Finally a non-empty name registers the node in node_map (replacing an
// earlier node of the same name).
void xml_read_node(XMLReader& reader, Node* node, const pugi::xml_node& xml_node);

// The C strtol (base 10) and strtod conversions of a whole text, used for
// every number the readers take from attributes.
int xml_read_int(const char* text);
float xml_read_float(const char* text);

// The numbers of a list split at tabs and blanks, empty tokens skipped.
std::vector<int> xml_read_int_list(const char* text);
std::vector<float> xml_read_float_list(const char* text);

}  // namespace ccl
