# The Windows program's resources (src/entry/brightrelay.rc.in): its application manifest
# and its version resource, with the version taken from the project version.

# A Windows file version has four numbers; the parts the project version leaves out are 0.
set(BRIGHTRELAY_VERSION_PARTS)
foreach(part MAJOR MINOR PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    list(APPEND BRIGHTRELAY_VERSION_PARTS 0)
  else()
    list(APPEND BRIGHTRELAY_VERSION_PARTS ${PROJECT_VERSION_${part}})
  endif()
endforeach()
list(JOIN BRIGHTRELAY_VERSION_PARTS "," BRIGHTRELAY_VERSION_COMMAS)
list(JOIN BRIGHTRELAY_VERSION_PARTS "." BRIGHTRELAY_VERSION_DOTTED)

set(BRIGHTRELAY_MANIFEST ${PROJECT_BINARY_DIR}/brightrelay.exe.manifest)
configure_file(${PROJECT_SOURCE_DIR}/src/entry/brightrelay.exe.manifest.in ${BRIGHTRELAY_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/src/entry/brightrelay.rc.in ${PROJECT_BINARY_DIR}/brightrelay.rc @ONLY)
target_sources(brightrelay PRIVATE ${PROJECT_BINARY_DIR}/brightrelay.rc)
# windres reads the manifest named in the script; the build does not see that on its own.
set_source_files_properties(${PROJECT_BINARY_DIR}/brightrelay.rc PROPERTIES OBJECT_DEPENDS ${BRIGHTRELAY_MANIFEST})
