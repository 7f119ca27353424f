# cmake -DINPUT=<kernel source> -DOUTPUT=<file> -DROOT=<include root> -P inline_includes.cmake
# Writes the kernel source with every line `#include "<path>"` replaced by
# the file <ROOT>/<path> (one level), since the OpenCL program loader
# compiles a single source string.
file(READ ${INPUT} _source)
string(REGEX MATCHALL "#include \"[^\"]+\"" _includes "${_source}")
foreach(_line ${_includes})
  string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" _path "${_line}")
  if(NOT EXISTS ${ROOT}/${_path})
    message(FATAL_ERROR "${INPUT}: ${_path} not found below ${ROOT}")
  endif()
  file(READ ${ROOT}/${_path} _included)
  string(REPLACE "${_line}" "${_included}" _source "${_source}")
endforeach()
file(WRITE ${OUTPUT}.tmp "${_source}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
