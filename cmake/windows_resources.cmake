# SPDX-License-Identifier: MIT
# The Windows programs' resources: each one's application manifest and version resource, with
# the version taken from the project version (brightrelay.exe: src/entry/brightrelay.rc.in;
# brightrelay-status.exe: writer/brightrelay-status.rc.in).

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

# Gives target (a program named target.exe) the resource script rc_template, which names its
# manifest as @BRIGHTRELAY_MANIFEST@, configured from manifest_template.
function(brightrelay_windows_resources target rc_template manifest_template)
  set(BRIGHTRELAY_MANIFEST ${PROJECT_BINARY_DIR}/${target}.exe.manifest)
  set(script ${PROJECT_BINARY_DIR}/${target}.rc)
  configure_file(${manifest_template} ${BRIGHTRELAY_MANIFEST} @ONLY)
  configure_file(${rc_template} ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
  # windres reads the manifest named in the script; the build does not see that on its own.
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS ${BRIGHTRELAY_MANIFEST})
endfunction()

brightrelay_windows_resources(brightrelay ${PROJECT_SOURCE_DIR}/src/entry/brightrelay.rc.in
  ${PROJECT_SOURCE_DIR}/src/entry/brightrelay.exe.manifest.in)
