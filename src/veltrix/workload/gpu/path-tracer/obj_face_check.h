// A pre-parse check of OBJ text: do all faces name attributes that exist?
#pragma once

#include <string>

namespace pathtrace {

// True when every reference of every face ("f") line of `obj` - vertex,
// texture coordinate and normal, in the forms v, v/vt, v//vn and v/vt/vn -
// resolves to an attribute line ("v", "vt", "vn") above it: an index 1..n,
// or a relative index -1..-n, where n counts those lines so far (0, which
// the parser refuses itself, passes). Otherwise
// false, with "Face index out of range (line <n>)\n" appended to `errors`
// for the first offending line. Lines split at "\n", "\r" and "\r\n" and
// end at a NUL, as the OBJ parser reads them.
bool check_obj_faces(const std::string& obj, std::string* errors);

}  // namespace pathtrace
