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
