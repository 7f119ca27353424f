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
