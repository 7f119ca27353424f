#include "veltrix/workload/gpu/path-tracer/obj_face_check.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pathtrace {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Reads one index at `*p` and checks it against `count` lines so far. An
// index of 0 is left to the parser, which refuses it with its own message.
bool index_in_range(const char** p, long count) {
  errno = 0;
  char* end = nullptr;
  const long index = std::strtol(*p, &end, 10);
  if (end == *p || errno == ERANGE || index > count || index < -count) return false;
  *p = end;
  return true;
}

// The references of a face line after its "f".
bool face_in_range(const char* p, const long counts[3]) {
  for (;;) {
    p += std::strspn(p, " \t");
    if (*p == '\0') return true;
    if (!index_in_range(&p, counts[0])) return false;
    for (int field = 1; field < 3 && *p == '/'; ++field) {
      ++p;
      if (*p == '/' || is_space(*p) || *p == '\0') continue;  // empty field
      if (!index_in_range(&p, counts[field])) return false;
    }
    if (*p != '\0' && !is_space(*p)) return false;
  }
}

}  // namespace

bool check_obj_faces(const std::string& obj, std::string* errors) {
  long counts[3] = {0, 0, 0};  // vertices, texture coordinates, normals
  size_t line_number = 0;
  size_t start = 0;
  while (start < obj.size()) {
    size_t end = obj.find_first_of("\r\n", start);
    if (end == std::string::npos) end = obj.size();
    ++line_number;
    const std::string line = obj.substr(start, end - start);
    const char* p = line.c_str();
    p += std::strspn(p, " \t");
    if (p[0] == 'v' && is_space(p[1])) {
      ++counts[0];
    } else if (p[0] == 'v' && p[1] == 't' && is_space(p[2])) {
      ++counts[1];
    } else if (p[0] == 'v' && p[1] == 'n' && is_space(p[2])) {
      ++counts[2];
    } else if (p[0] == 'f' && is_space(p[1]) && !face_in_range(p + 2, counts)) {
      *errors += "Face index out of range (line " + std::to_string(line_number) + ")\n";
      return false;
    }
    start = end + 1;
    if (end < obj.size() && obj[end] == '\r' && start < obj.size() && obj[start] == '\n') ++start;
  }
  return true;
}

}  // namespace pathtrace
