/*
 * Reports the program path as unsupported and returns an empty string.
 */
#include "kits/cycles/image_io/path.h"

#include "kits/cycles/image_io/stub.h"

namespace ccl {

std::string this_program_path() {
  CCL_NOT_IMPLEMENTED();
  return "";
}

}  // namespace ccl
