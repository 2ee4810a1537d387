# SPDX-License-Identifier: MIT
# The Windows programs' resources: each one's application manifest and version resource, from
# the one pair of templates beside this file (windows_program.rc.in, windows_program.exe.manifest.in),
# with the version taken from the project version.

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

set(BRIGHTRELAY_RESOURCE_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

# Gives target (a program named target.exe) its manifest, with the assembly name assembly, and its
# version resource, with description as its file description.
function(brightrelay_windows_resources target assembly description)
  set(BRIGHTRELAY_PROGRAM ${target})
  set(BRIGHTRELAY_ASSEMBLY ${assembly})
  set(BRIGHTRELAY_PROGRAM_DESCRIPTION ${description})
  set(BRIGHTRELAY_MANIFEST ${PROJECT_BINARY_DIR}/${target}.exe.manifest)
  set(script ${PROJECT_BINARY_DIR}/${target}.rc)
  configure_file(${BRIGHTRELAY_RESOURCE_TEMPLATES}/windows_program.exe.manifest.in ${BRIGHTRELAY_MANIFEST} @ONLY)
  configure_file(${BRIGHTRELAY_RESOURCE_TEMPLATES}/windows_program.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
  # windres reads the manifest named in the script; the build does not see that on its own.
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS ${BRIGHTRELAY_MANIFEST})
endfunction()

brightrelay_windows_resources(brightrelay Brightrelay "Brightrelay: Kel Nordvale as Discord Rich Presence")
