# veltrix_add_workload_data(<archive path> <generated file>)
# Packs a file that a custom command of the calling directory makes at build
# time into the workload archive at <archive path> (below the top-level
# "workload"). A target in the calling directory owns the command, so the
# archive in data/ can depend on it. Call it before data/ is processed.
# An <archive path> ending in "/" packs the generated folder <file>, whose
# generator writes "<file>.stamp" when the folder is complete.
function(veltrix_add_workload_data archive_path file)
  string(MAKE_C_IDENTIFIER "workload_data_${archive_path}" _target)
  if(archive_path MATCHES "/$")
    add_custom_target(${_target} DEPENDS ${file}.stamp)
  else()
    add_custom_target(${_target} DEPENDS ${file})
  endif()
  set_property(GLOBAL APPEND PROPERTY VELTRIX_WORKLOAD_DATA "${archive_path}=${file}")
  set_property(GLOBAL APPEND PROPERTY VELTRIX_WORKLOAD_DATA_TARGETS ${_target})
endfunction()

# veltrix_add_workload_smoke_data(<archive path> <generated file> <target>)
# In the smoke copy of the workload archive (target veltrix_smoke_archive in
# data/), <archive path> holds <file>, a small fixture that <target> makes,
# in place of the full-size input: runs under an emulator stay short.
function(veltrix_add_workload_smoke_data archive_path file target)
  set_property(GLOBAL APPEND PROPERTY VELTRIX_WORKLOAD_SMOKE_DATA "${archive_path}=${file}")
  set_property(GLOBAL APPEND PROPERTY VELTRIX_WORKLOAD_SMOKE_DATA_TARGETS ${target})
endfunction()

# veltrix_datagen(OUTPUT <file>... [UNPACKED <file>...] COMMAND <arg>...
#                 [COMMAND <arg>...]... [DEPENDS <file>...] [COMMENT <text>]
#                 [WORKLOAD <folder>] [TARGET <name>])
# One generator run of tools/datagen: a custom command (VERBATIM) that makes
# the OUTPUT and UNPACKED files. With WORKLOAD, each OUTPUT goes into the
# workload archive at <folder>/<its name>; an output "<dir>.stamp" stands
# for the folder <dir>, which is packed whole. TARGET names a target that
# makes the files (a test fixture's).
function(veltrix_datagen)
  # Parsed by hand: cmake_parse_arguments would run the COMMANDs together.
  set(_keywords OUTPUT UNPACKED COMMAND DEPENDS COMMENT WORKLOAD TARGET)
  set(_key "")
  set(_command "")
  foreach(_keyword ${_keywords})
    set(_${_keyword} "")
  endforeach()
  foreach(_arg IN LISTS ARGN)
    if(_arg IN_LIST _keywords)
      set(_key ${_arg})
      if(_key STREQUAL "COMMAND")
        list(APPEND _command COMMAND)
      endif()
    elseif(_key STREQUAL "COMMAND")
      list(APPEND _command "${_arg}")
    elseif(_key)
      list(APPEND _${_key} "${_arg}")
    else()
      message(FATAL_ERROR "veltrix_datagen: \"${_arg}\" before any keyword")
    endif()
  endforeach()
  set(_comment "")
  if(NOT _COMMENT STREQUAL "")
    set(_comment COMMENT "${_COMMENT}")
  endif()
  add_custom_command(
    OUTPUT ${_OUTPUT} ${_UNPACKED}
    ${_command}
    DEPENDS ${_DEPENDS}
    ${_comment}
    VERBATIM)
  if(NOT _WORKLOAD STREQUAL "")
    foreach(_file ${_OUTPUT})
      get_filename_component(_name ${_file} NAME)
      if(_name MATCHES "^(.+)\\.stamp$")
        get_filename_component(_directory ${_file} DIRECTORY)
        veltrix_add_workload_data(${_WORKLOAD}/${CMAKE_MATCH_1}/ ${_directory}/${CMAKE_MATCH_1})
      else()
        veltrix_add_workload_data(${_WORKLOAD}/${_name} ${_file})
      endif()
    endforeach()
  endif()
  if(NOT _TARGET STREQUAL "")
    add_custom_target(${_TARGET} DEPENDS ${_OUTPUT} ${_UNPACKED})
  endif()
endfunction()
